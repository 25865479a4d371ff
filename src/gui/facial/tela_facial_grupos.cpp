/*
 * Wires up the editing half of the face groups tab and carries each edit through to the screen,
 * the undo history and the picture files. Tree rows keep their index into _grupos_ui in
 * Qt::UserRole, so sorting moves rows without touching the groups. An edit calls an edicao_grupos
 * function with _antes() for the undo snapshot, and _aplicar_resultado then brings the widgets in
 * line with the returned Resultado. Names reach the pictures later: a single worker writes the
 * difference between _estado_tags_salvo and the state built from the groups. A restored section
 * replaces all of this state at once.
 */
#include "gui/facial/tela_facial_grupos.h"

#include "core/fluxo_trabalho.h"
#include "core/modulo_facial_tags.h"
#include "core/modulo_taguear.h"
#include "gui/desktop/vista_lista_rf.h"
#include "gui/facial/menu_navegavel.h"
#include "gui/facial/sobreposicao_carregando.h"
#include "gui/theme_constants.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <charconv>

#include <sys/stat.h>

using namespace theme_constants;

namespace {

// The logger is created on the first call and shared by later ones, so nothing depends on the
// order in which statics are initialised.
auto& log() {
  static auto l = utils::logger("gui.facial.grupos");
  return l;
}

std::string u8(const QString& s) { return s.toStdString(); }

// A dialog with a label, a text field and two buttons; the typed text, or nullopt.
std::optional<QString> pedir_texto(QWidget* pai, const QString& titulo, const QString& rotulo, const QString& valor,
                                   const QString& cancelar, const QString& aceitar, int largura) {
  // The dialog lives on the stack. The label, field and buttons are made without a parent, but the
  // layouts hand them to the dialog, which frees them on return.
  QDialog d(pai);
  d.setWindowTitle(titulo);
  d.setMinimumWidth(largura);
  d.setStyleSheet(estilo_dialogo_base());
  auto* v = new QVBoxLayout(&d);
  v->addWidget(new QLabel(rotulo));
  auto* campo = new QLineEdit(valor);
  campo->selectAll();
  v->addWidget(campo);
  auto* h = new QHBoxLayout;
  auto* b_cancelar = new QPushButton(cancelar);
  auto* b_aceitar = new QPushButton(aceitar);
  b_cancelar->setStyleSheet(estilo_botao_dialogo_negativo());
  b_aceitar->setStyleSheet(estilo_botao_dialogo_positivo());
  b_aceitar->setDefault(true);
  h->addStretch();
  h->addWidget(b_cancelar);
  h->addWidget(b_aceitar);
  v->addLayout(h);
  QObject::connect(b_cancelar, &QPushButton::clicked, &d, &QDialog::reject);
  QObject::connect(b_aceitar, &QPushButton::clicked, &d, &QDialog::accept);
  QObject::connect(campo, &QLineEdit::returnPressed, &d, &QDialog::accept);
  // Cancel, Escape and closing the window give nullopt, while accepting an empty field gives an
  // empty string. Callers can therefore tell "cancelled" from "cleared".
  if (d.exec() != QDialog::Accepted) return std::nullopt;
  return campo->text();
}

// A relative path is turned down before stat is called, so the answer never depends on the working
// directory. stat follows symbolic links: a link to a regular file passes, a directory or a broken
// link does not.
bool e_arquivo_regular(const QString& caminho) {
  struct stat st {};
  return QFileInfo(caminho).isAbsolute() && ::stat(QFile::encodeName(caminho).constData(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

}  // namespace

// The two wiring calls use the buttons, lists and timer straight away, so the base constructor has
// to have created them by this point.
TelaFacialGrupos::TelaFacialGrupos(DesktopBase* desktop_ref, LigacaoDesktopRF ligacao_, QWidget* parent)
    : TelaFacial(desktop_ref, std::move(ligacao_), parent) {
  _ligar_editor();
  _ligar_lista();
}

// Once the base destructor runs, virtual calls no longer reach this class, so the writer has to be
// stopped here.
TelaFacialGrupos::~TelaFacialGrupos() { _parar_gravacao(); }

// At close a running writer finishes its current picture and stops; the close waits up to 500 ms
// for it, then lets it finish that picture on its own (the quit path waits for released workers).
void TelaFacialGrupos::_parar_gravacao() {
  // The flag comes first: if the writer ends during the wait below, its handler sees the flag and
  // starts no follow-up write.
  _encerrando_gravacao = true;
  _pendente = {};
  // A writer that outlasts the wait is let go by clearing the pointer. Its terminado handler
  // compares itself with this member and then returns without touching the tab.
  if (!_parar_e_esperar_worker(_worker_salvar_tags, 500)) _worker_salvar_tags = nullptr;
}

// The tag writer stops before the base class stops its own workers.
void TelaFacialGrupos::_parar_workers() {
  _parar_gravacao();
  TelaFacial::_parar_workers();
}

void TelaFacialGrupos::_ligar_editor() {
  // Builds a slot that runs fn inside guarda::executar. fn is captured by value because this
  // parameter is gone by the time the signal fires, and the slot takes no arguments, so the bool
  // of clicked is dropped.
  const auto slot = [this](auto fn) { return [this, fn] { guarda::executar([&] { fn(); }); }; };
  connect(btn_remover_grupo, &QPushButton::clicked, this, slot([this] { _remover_grupo_selecionado(); }));
  // Without a callback the dialog acts on the whole group, either moving it or distributing it
  // over several destinations.
  connect(btn_mover_grupo, &QPushButton::clicked, this, slot([this] {
            if (const auto i = _indice_selecionado()) _abrir_dialogo_distribuir_fusao(*i);
          }));
  connect(btn_remover_rosto, &QPushButton::clicked, this, slot([this] { _remover_rostos_selecionados(); }));
  connect(btn_mover_rosto, &QPushButton::clicked, this, slot([this] {
            const auto i = _indice_selecionado();
            // The source index is fixed when the dialog opens, and the callback moves the faces
            // selected in the grid from that group to the chosen one.
            if (i) _abrir_dialogo_distribuir_fusao(*i, [this, o = *i](int d) { _mover_rostos_para_grupo(o, d); });
          }));
  connect(btn_desfazer_remocao, &QPushButton::clicked, this, slot([this] { _desfazer(); }));
  connect(btn_limpar_tudo, &QPushButton::clicked, this, slot([this] { _limpar_tudo_ag(); }));
  connect(btn_aplicar, &QPushButton::clicked, this, slot([this] { _aplicar_nome_grupo(); }));
  connect(input_nome, &QLineEdit::returnPressed, this, slot([this] { _on_enter_input_nome(); }));
  connect(btn_aplicar_tags, &QPushButton::clicked, this, slot([this] { _aplicar_tags_fisicas(); }));
  connect(_timer_preview, &QTimer::timeout, this, slot([this] { _atualizar_preview_grupo(); }));
  connect(lista_preview, &QListWidget::itemSelectionChanged, this, slot([this] { _atualizar_botoes_grupos(); }));
  connect(tree_grupos, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    guarda::executar([&] {
      const auto i = _indice_linha(item);
      if (!i) return;
      // A default label is not a name the user gave, so the edit field starts empty for it instead
      // of offering the label as text to change.
      const QString nome = _grupos_ui[*i].nome_exibicao.value_or(QString());
      _abrir_dialogo_editar_nome(*i, edicao_grupos::eh_rotulo_padrao(nome) ? QString() : nome);
    });
  });
  connect(tree_grupos->header(), &QHeaderView::sectionClicked, this,
          [this](int coluna) { guarda::executar([&] { _ordenar_grupos_por_coluna(coluna); }); });
  btn_desfazer_remocao->setEnabled(false);
  connect(campo_busca_preview, &QLineEdit::textChanged, this,
          [this](const QString& texto) { guarda::executar([&] { _filtrar_preview(texto); }); });
  tree_grupos->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tree_grupos, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { guarda::executar([&] { _menu_grupos(p); }); });
  lista_preview->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lista_preview, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { guarda::executar([&] { _menu_preview(p); }); });
  // Delete looks at the grid selection before the group selection, so a click on a group drops the
  // selected faces. Without this, Delete after the click would remove faces and not the group.
  connect(tree_grupos, &QTreeWidget::itemClicked, this, [this] {
    lista_preview->clearSelection();
    tree_grupos->setFocus();
  });
  // Tooltips are built on the first hover only: they read the picture's tags from disk.
  lista_preview->setMouseTracking(true);
  // itemEntered is sent only while mouse tracking is on.
  connect(lista_preview, &QListWidget::itemEntered, this, [this](QListWidgetItem* item) {
    // UserRole + 1 marks an item whose tooltip was already asked for. It is set before the delay
    // starts, so leaving and entering the item again within that time does not queue a second
    // read.
    if (!item || item->data(Qt::UserRole + 1).toBool()) return;
    item->setData(Qt::UserRole + 1, true);
    const int linha = lista_preview->row(item);
    const QString caminho = item->data(Qt::UserRole).toString();
    // The grid may be rebuilt during these 400 ms and the item deleted, so the row and path are
    // kept instead of the pointer. The tooltip is set only if that row still shows the same path.
    QTimer::singleShot(400, this, [this, linha, caminho] {
      guarda::executar([&] {
        QListWidgetItem* ainda = lista_preview->item(linha);
        if (ainda && ainda->data(Qt::UserRole).toString() == caminho) ainda->setToolTip(_tooltip_miniatura(caminho));
      });
    });
  });
  auto* del = new QShortcut(QKeySequence(Qt::Key_Delete), this);
  // Delete fires only while the focus is on this tab or one of its children, so other parts of the
  // window keep their own use of the key.
  del->setContext(Qt::WidgetWithChildrenShortcut);
  connect(del, &QShortcut::activated, this, [this] { guarda::executar([&] { _tecla_delete(); }); });
  tree_grupos->installEventFilter(this);
  lista_preview->installEventFilter(this);
}

bool TelaFacialGrupos::eventFilter(QObject* objeto, QEvent* evento) {
  // Only key presses are handled here, and the rest goes to the base filter. A key marked as
  // consumed stops at this filter and does not reach the widget.
  if (evento->type() != QEvent::KeyPress) return TelaFacial::eventFilter(objeto, evento);
  auto* tecla = static_cast<QKeyEvent*>(evento);
  bool consumido = false;
  guarda::executar([&] {
    // Delete in an empty name field has no text to erase, so it removes a group instead. With text
    // in the field the condition fails and the key edits the text as usual.
    if (objeto == input_nome && tecla->key() == Qt::Key_Delete && input_nome->text().isEmpty()) {
      _deletar_grupo_selecionado();
      consumido = true;
    } else if (objeto == tree_grupos && (tecla->key() == Qt::Key_F2 || tecla->key() == Qt::Key_F3)) {
      const auto sel = tree_grupos->selectedItems();
      const auto i = sel.isEmpty() ? std::nullopt : _indice_linha(sel.first());
      if (i && tecla->key() == Qt::Key_F2) {
        const QString nome = _grupos_ui[*i].nome_exibicao.value_or(QString());
        _abrir_dialogo_editar_nome(*i, edicao_grupos::eh_rotulo_padrao(nome) ? QString() : nome);
      } else if (i) {
        _abrir_dialogo_distribuir_fusao(*i);
      }
      // F2 and F3 are consumed even with no usable row, so the tree's own key handling does not
      // see them.
      consumido = true;
    } else if (objeto == lista_preview) {
      if (tecla->key() == Qt::Key_Up || tecla->key() == Qt::Key_Down) {
        // The group selection moves while the focus stays in the grid.
        QKeyEvent copia(QEvent::KeyPress, tecla->key(), tecla->modifiers());
        // sendEvent delivers at once and does not take the event over, so a stack object is
        // enough. The copy passes through this same filter with tree_grupos as its object, where
        // Up and Down match no branch and go on to the base filter.
        QApplication::sendEvent(tree_grupos, &copia);
        consumido = true;
      } else if (tecla->key() == Qt::Key_F2) {
        // F2 tags the picture of the current item, which need not be selected, while F3 below asks
        // for selected faces because those are what it moves.
        if (QListWidgetItem* atual = lista_preview->currentItem()) _adicionar_tag_imagem(atual->data(Qt::UserRole).toString());
        consumido = true;
      } else if (tecla->key() == Qt::Key_F3) {
        if (const auto i = _indice_selecionado(); i && !lista_preview->selectedItems().isEmpty())
          _abrir_dialogo_distribuir_fusao(*i, [this, o = *i](int d) { _mover_rostos_para_grupo(o, d); });
        consumido = true;
      }
    }
  });
  return consumido || TelaFacial::eventFilter(objeto, evento);
}

// The order sets the priority: the name field, then selected faces, then selected groups. Faces
// win even though their group is usually selected too, since the grid shows the faces of a
// selected group.
void TelaFacialGrupos::_tecla_delete() {
  if (input_nome->hasFocus()) return;  // the name field's own Delete
  if (!lista_preview->selectedItems().isEmpty()) _remover_rostos_selecionados();
  else if (!tree_grupos->selectedItems().isEmpty()) _remover_grupo_selecionado();
}

void TelaFacialGrupos::_menu_grupos(const QPoint& ponto) {
  QTreeWidgetItem* item = tree_grupos->itemAt(ponto);
  if (!item) return;
  // A right click on an unselected row makes it the only selection, and one on a selected row
  // keeps the whole selection. The remove action works on the selection, so this decides what it
  // will remove.
  if (!item->isSelected()) {
    tree_grupos->clearSelection();
    item->setSelected(true);
    tree_grupos->setCurrentItem(item);
  }
  MenuNavegavel menu(this);
  menu.setStyleSheet(estilo_menu_dropdown());
  const auto sel = tree_grupos->selectedItems();
  QSet<int> selecionados;
  // Rows without a valid group index are left out, so the set may be smaller than the selection.
  for (QTreeWidgetItem* it : sel)
    if (const auto i = _indice_linha(it)) selecionados.insert(*i);
  const auto i = _indice_linha(item);
  if (!i) return;
  if (sel.size() <= 1) {
    menu.addAction(t("rf.menu_contexto.editar_nome"), this, [this, i] {
      const QString nome = _grupos_ui[*i].nome_exibicao.value_or(QString());
      _abrir_dialogo_editar_nome(*i, edicao_grupos::eh_rotulo_padrao(nome) ? QString() : nome);
    });
    menu.addSeparator();
    auto* sub = new MenuNavegavel(t("rf.menu_contexto.filtrar_qualidade_submenu"), &menu);
    sub->setStyleSheet(estilo_menu_dropdown());
    menu.addMenu(sub);
    // Each level is passed to filtrar_por_score as it stands, from 0.9 for the strictest entry
    // down to 0.3 for the most permissive.
    const std::pair<const char*, double> niveis[] = {{"rf.menu_contexto.nivel_rigoroso", 0.9},
                                                     {"rf.menu_contexto.nivel_moderado", 0.7},
                                                     {"rf.menu_contexto.nivel_equilibrado", 0.5},
                                                     {"rf.menu_contexto.nivel_permissivo", 0.3}};
    // The level is copied into the lambda through an init capture because nivel is a structured
    // binding.
    for (const auto& [chave, nivel] : niveis)
      sub->addAction(t(chave), this, [this, i, nivel = nivel] { _filtrar_grupo_por_score(*i, nivel); });
    // The move entry is offered only when another named group exists. The dialog returns without
    // opening when it has no destination, so the entry would otherwise do nothing.
    if (!_grupos_nomeados_para_menu({*i}).empty())
      menu.addAction(t("rf.menu_contexto.mover_grupo_para"), this, [this, i] { _abrir_dialogo_distribuir_fusao(*i); });
    menu.addAction(t("rf.menu_contexto.remover_grupo"), this, [this] { _remover_grupo_selecionado(); });
  } else {
    if (!_grupos_nomeados_para_menu(selecionados).empty()) {
      // The indices are copied into a vector that the action keeps by value. The dialog itself is
      // opened for the first selected row, and its callback then moves the whole list to the
      // chosen destination.
      std::vector<int> origens(selecionados.begin(), selecionados.end());
      const auto primeiro = _indice_linha(sel.first());
      menu.addAction(t("rf.menu_contexto.mover_n_grupos").fmt({{"n", int(sel.size())}}), this, [this, origens, primeiro] {
        if (primeiro)
          _abrir_dialogo_distribuir_fusao(*primeiro, [this, origens](int d) { _mover_grupos_para(origens, d); });
      });
    }
    menu.addAction(t("rf.menu_contexto.remover_n_grupos").fmt({{"n", int(sel.size())}}), this,
                   [this] { _remover_grupo_selecionado(); });
  }
  // exec blocks until the menu closes, so the menu and its submenu can live on this stack frame.
  menu.exec(tree_grupos->viewport()->mapToGlobal(ponto));
}

// Tagging and gathering use the picture under the cursor, while creating, moving and removing use
// the faces selected in the grid. Without both an item at this point and a selected group there is
// no menu.
void TelaFacialGrupos::_menu_preview(const QPoint& ponto) {
  QListWidgetItem* item = lista_preview->itemAt(ponto);
  const auto i = _indice_selecionado();
  if (!item || !i) return;
  const QString caminho = item->data(Qt::UserRole).toString();
  QMenu menu(this);
  menu.setStyleSheet(estilo_menu_dropdown());
  menu.addAction(t("rf.menu_contexto.adicionar_tag"), this, [this, caminho] { _adicionar_tag_imagem(caminho); });
  menu.addAction(t("rf.menu_contexto.criar_grupo"), this, [this, i] { _criar_grupo_do_fragmento(*i); });
  if (!_grupos_nomeados_para_menu({*i}).empty())
    menu.addAction(t("rf.menu_contexto.mover_para_grupo"), this, [this, i] {
      _abrir_dialogo_distribuir_fusao(*i, [this, o = *i](int d) { _mover_rostos_para_grupo(o, d); });
    });
  menu.addAction(t("rf.menu_contexto.remover_do_grupo"), this, [this] { _remover_rostos_selecionados(); });
  menu.addAction(t("rf.menu_contexto.reunir_fragmentos").fmt({{"nome", QFileInfo(caminho).fileName()}}), this,
                 [this, caminho] { _reunir_grupos_por_evento(caminho); });
  menu.exec(lista_preview->viewport()->mapToGlobal(ponto));
}

void TelaFacialGrupos::_menu_miniaturas(const QString& caminho, const QPoint& global) {
  // The names come from the picture file and not from the groups, so the submenu offers what can
  // really be removed from the file.
  QStringList nomes = modulo_facial::_ler_nomes_tags_do_arquivo(caminho);
  std::sort(nomes.begin(), nomes.end(), [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
  QMenu menu(this);
  menu.setStyleSheet(estilo_menu_dropdown());
  if (nomes.isEmpty()) {
    menu.addAction(t("rf.menu_contexto.sem_tags_pessoa"))->setEnabled(false);
  } else {
    QMenu* sub = menu.addMenu(t("rf.menu_contexto.remover_tag_pessoa_submenu"));
    for (const QString& n : nomes)
      sub->addAction(n, this, [this, caminho, n] {
        // If the removal fails, nothing is logged and the caches stay. On success the remembered
        // names and tooltip marks are dropped, so the next hover reads the tags again.
        if (!modulo_facial::_remover_tag_do_arquivo(caminho, n)) return;
        log()->info("Tag '{}' removida de '{}' via menu de contexto.", u8(n), u8(caminho));
        _invalidar_cache_nomes_mem();
      });
  }
  // When the hook is set it receives the menu in place of exec. The menu dies when this method
  // returns, so the hook must not keep the pointer.
  if (menu_miniaturas_aberto) {
    menu_miniaturas_aberto(&menu);
    return;
  }
  menu.exec(global);
}

// The tag goes straight into the picture file, outside the groups and the undo history.
void TelaFacialGrupos::_adicionar_tag_imagem(const QString& caminho) {
  const auto texto = pedir_texto(this, t("rf.adicionar_tag.titulo"),
                                 t("rf.adicionar_tag.label").fmt({{"nome", QFileInfo(caminho).fileName()}}), QString(),
                                 t("rf.adicionar_tag.cancelar_botao"), t("rf.adicionar_tag.adicionar_botao"), 360);
  if (!texto) return;
  // The text is brought into the form used for names before the check, so input that titulo_nome
  // reduces to nothing writes no tag.
  const QString nome = edicao_grupos::titulo_nome(*texto);
  if (nome.isEmpty()) return;
  if (!modulo_facial::_salvar_tag_no_arquivo(caminho, nome)) {
    _mostrar_dialogo_msg(t("comum.erro_titulo"), t("rf.erro.salvar_tag").fmt({{"nome", nome}}), QStringLiteral("critical"));
    return;
  }
  log()->info("[TAG] '{}' adicionada em '{}'.", u8(nome), u8(QFileInfo(caminho).fileName()));
  // The tooltip reads tags from the file, so it is built after the write. A picture with several
  // faces has several grid items, and each gets the new text and the mark that saves another read
  // on hover.
  const QString dica = _tooltip_miniatura(caminho);
  for (int k = 0; k < lista_preview->count(); ++k)
    if (lista_preview->item(k)->data(Qt::UserRole).toString() == caminho) {
      lista_preview->item(k)->setToolTip(dica);
      lista_preview->item(k)->setData(Qt::UserRole + 1, true);
    }
  if (ligacao.vista) {
    ligacao.vista->definir_dica_grade(caminho, dica);
    // Records that the grid tooltip of this picture is already up to date;
    // _invalidar_cache_nomes_mem empties this set again.
    _dicas_grade_feitas.insert(caminho);
  }
}

// Rows are hidden and not removed, because a grid row number is also the index of the face in its
// group. The match ignores case and outer spaces and looks at the file name only: " img_1 " finds
// "IMG_10.jpg". An empty search shows everything.
void TelaFacialGrupos::_filtrar_preview(const QString& texto) {
  const QString alvo = texto.trimmed().toLower();
  for (int k = 0; k < lista_preview->count(); ++k) {
    QListWidgetItem* it = lista_preview->item(k);
    it->setHidden(!alvo.isEmpty() && !QFileInfo(it->data(Qt::UserRole).toString()).fileName().toLower().contains(alvo));
  }
}

// nullopt means that no group holds the picture, while an empty list means that it is held by
// unnamed groups only. The map is built on the first lookup and kept until
// _invalidar_cache_nomes_mem drops it.
std::optional<QStringList> TelaFacialGrupos::_nomes_grupo_em_memoria(const QString& caminho) const {
  if (caminho.isEmpty() || _grupos_ui.isEmpty()) return std::nullopt;
  if (!_cache_nomes_mem) {
    QHash<QString, QStringList> mapa;
    QHash<QString, QSet<QString>> chaves;
    for (const GrupoRostos& g : _grupos_ui) {
      for (const QString& a : g.arquivos) {
        // This creates the entry even when the group has no name, which keeps "in an unnamed
        // group" apart from "in no group". Nothing else is inserted into mapa during the pass, so
        // the reference stays valid.
        QStringList& nomes = mapa[a];
        if (!g.tem_nome()) continue;
        // One name per folding, written as the first group in the list writes it.
        if (!chaves[a].contains(modulo_facial::dobrar_caixa(*g.nome_exibicao))) {
          chaves[a].insert(modulo_facial::dobrar_caixa(*g.nome_exibicao));
          nomes << *g.nome_exibicao;
        }
      }
    }
    _cache_nomes_mem = std::move(mapa);
  }
  const auto it = _cache_nomes_mem->constFind(caminho);
  if (it == _cache_nomes_mem->cend()) return std::nullopt;
  return *it;
}

// Also the tooltip marks: a once-built text would otherwise keep a group's former name.
void TelaFacialGrupos::_invalidar_cache_nomes_mem() {
  // Dropping the map makes the next lookup rebuild it from _grupos_ui, so this has to run whenever
  // the groups or their names change. An old tooltip text stays on its item until the next hover
  // replaces it.
  _cache_nomes_mem.reset();
  for (int k = 0; k < lista_preview->count(); ++k) lista_preview->item(k)->setData(Qt::UserRole + 1, false);
  _dicas_grade_feitas.clear();
}

QString TelaFacialGrupos::_tooltip_miniatura(const QString& caminho) {
  if (caminho.isEmpty())
    return QString(t("rf.tooltip_miniatura.sem_tags")) + "\n" + QString(21, QChar(0x2500)) + "\n" +
           QString(t("rf.tooltip_miniatura.duplo_clique"));
  // Names in the groups come first, as they may not have been written yet. The face tags of the
  // file are read only when the groups give no name.
  QStringList nomes = _nomes_grupo_em_memoria(caminho).value_or(QStringList());
  if (nomes.isEmpty()) nomes = modulo_taguear::ler_tags_rf(caminho);
  QSet<QString> vistos;
  QStringList lista;
  // General tags follow the names, and a tag whose folded form was already listed is skipped. With
  // the name "Ana" and the general tags "ANA" and "Praia", the first line is "Ana, Praia" if "Ana"
  // and "ANA" fold alike.
  for (const QString& n : nomes + modulo_taguear::ler_tags_gerais(caminho)) {
    const QString chave = modulo_facial::dobrar_caixa(n);
    if (vistos.contains(chave)) continue;
    vistos.insert(chave);
    lista << n;
  }
  const QString primeira = lista.isEmpty() ? QString(t("rf.tooltip_miniatura.sem_tags")) : lista.join(", ");
  return primeira + "\n" + QString(21, QChar(0x2500)) + "\n" + QString(t("rf.tooltip_miniatura.duplo_clique"));
}

// ---- small helpers ----

std::optional<int> TelaFacialGrupos::_indice_linha(QTreeWidgetItem* item) const {
  if (!item) return std::nullopt;
  bool ok = false;
  const int i = item->data(0, Qt::UserRole).toInt(&ok);
  if (!ok || i < 0 || i >= _grupos_ui.size()) return std::nullopt;
  return i;
}

std::optional<int> TelaFacialGrupos::_indice_selecionado() const {
  const auto sel = tree_grupos->selectedItems();
  if (sel.isEmpty()) return std::nullopt;
  // The current row may have been deselected while other rows stay selected. It is used only if it
  // is still selected, and otherwise the first selected row stands in.
  QTreeWidgetItem* atual = tree_grupos->currentItem();
  return _indice_linha(atual && atual->isSelected() ? atual : sel.first());
}

// Walks the rows from the top, because selectedItems does not promise screen order. It also
// returns 0 when nothing is selected, so a caller that must tell the two apart checks the
// selection first.
int TelaFacialGrupos::_posicao_primeira_selecionada() const {
  for (int p = 0; p < tree_grupos->topLevelItemCount(); ++p)
    if (tree_grupos->topLevelItem(p)->isSelected()) return p;
  return 0;
}

// Rows without a valid index become -1 instead of being dropped, so position p in the result still
// means row p in the tree.
std::vector<int> TelaFacialGrupos::_indices_por_linha() const {
  std::vector<int> v;
  for (int p = 0; p < tree_grupos->topLevelItemCount(); ++p) v.push_back(_indice_linha(tree_grupos->topLevelItem(p)).value_or(-1));
  return v;
}

// _atualizar_preview_grupo adds one item per face in the order of the group, so these row numbers
// can be used as face indices.
std::vector<int> TelaFacialGrupos::_linhas_grade_selecionadas() const {
  std::vector<int> v;
  for (QListWidgetItem* it : lista_preview->selectedItems()) v.push_back(lista_preview->row(it));
  return v;
}

void TelaFacialGrupos::_selecionar_posicao(int posicao) {
  const int n = tree_grupos->topLevelItemCount();
  if (n == 0) return;
  // The position is clamped because rows may have gone since it was taken: with 3 rows left, 7
  // selects row 2 and -1 selects row 0.
  QTreeWidgetItem* item = tree_grupos->topLevelItem(std::min(std::max(posicao, 0), n - 1));
  tree_grupos->clearSelection();
  tree_grupos->setCurrentItem(item);
  item->setSelected(true);
  tree_grupos->scrollToItem(item);
}

// Takes a group index and not a row position; the two differ as soon as the tree is sorted. An
// index without a row leaves the selection as it is.
void TelaFacialGrupos::_selecionar_indice(int indice) {
  if (QTreeWidgetItem* item = _encontrar_item_no_tree(indice)) _selecionar_posicao(tree_grupos->indexOfTopLevelItem(item));
}

void TelaFacialGrupos::_informar(const QString& titulo, const QString& texto) {
  // When the hook is set it takes the place of the message box. The other dialogs of the tab are
  // replaced through dialogos in the same way.
  if (dialogos.informar) return dialogos.informar(this, titulo, texto);
  QMessageBox::information(this, titulo, texto);
}

void TelaFacialGrupos::_mostrar_overlay(const QString& texto) {
  if (_overlay) _overlay->mostrar(texto);
}

void TelaFacialGrupos::_ocultar_overlay() {
  if (_overlay) _overlay->ocultar();
}

edicao_grupos::AntesDeMudar TelaFacialGrupos::_antes() {
  // The edit has to call this before it changes anything, since _tirar_snapshot copies the groups
  // and the tree rows as they are at that moment.
  return [this] { _tirar_snapshot(); };
}

// Brings the widgets in line with a finished edit; _grupos_ui has already been changed by then.
// The log lines and used names are taken over even when the result reports no change, and
// everything after that depends on alterado.
void TelaFacialGrupos::_aplicar_resultado(const edicao_grupos::Resultado& r) {
  for (const QString& linha : r.log) log()->info("{}", u8(linha));
  for (const QString& n : r.nomes_usados) _nomes_usados_sessao.inserir(n);
  if (!r.alterado) return;
  _marcar_alteracao();
  _invalidar_cache_nomes_mem();
  // The rebuild comes before the counts and the selection, because those look rows up by group
  // index and would otherwise act on rows about to be replaced.
  if (r.reconstruir) _reconstruir_tree_grupos();
  for (const auto& [indice, n] : r.contagens)
    if (QTreeWidgetItem* item = _encontrar_item_no_tree(indice)) item->setText(1, QString::number(n));
  if (r.limpar_preview) {
    // Running preview tasks carry the row number they were made for, so they are cancelled before
    // those rows disappear.
    _cancelar_preview();
    lista_preview->clear();
  }
  // When a result sets more than one of these, the later step wins: a position, then a group
  // index, then the next unnamed group counted from the row selected by then.
  if (r.posicao_arvore) _selecionar_posicao(*r.posicao_arvore);
  if (r.indice_grupo) _selecionar_indice(*r.indice_grupo);
  if (r.proximo_sem_nome) _selecionar_proximo_grupo();
  if (r.recarregar_preview) {
    _atualizar_preview_grupo();
    // The face that was current may lie past the end of a shortened group. The grid then stays
    // without a current row.
    if (r.rosto_atual && *r.rosto_atual < lista_preview->count()) {
      lista_preview->setCurrentRow(*r.rosto_atual);
      lista_preview->scrollToItem(lista_preview->item(*r.rosto_atual));
    }
  }
  // The moved files' rows read their tags again (the Desktop's tooltip then shows the new names).
  if (!r.arquivos_tooltip.isEmpty()) {
    const QSet<QString> alvo(r.arquivos_tooltip.begin(), r.arquivos_tooltip.end());
    _marcar_linhas_tags_nao_lidas(&alvo);
  }
  // The buttons come last because they depend on the selection left by the steps above and on the
  // history.
  _atualizar_botoes_grupos();
}

// ---- hooks of the tab ----

void TelaFacialGrupos::_aplicar_sort_grupos(int coluna, Qt::SortOrder ordem) {
  // A negative column means that no sort has been chosen yet, and the rows keep their order.
  if (coluna < 0 || !tree_grupos) return;
  std::vector<edicao_grupos::LinhaOrdenacao> linhas;
  QList<QTreeWidgetItem*> itens;
  while (tree_grupos->topLevelItemCount() > 0) itens << tree_grupos->takeTopLevelItem(0);
  // The taken rows belong to no widget until they are added again. ordem_nova therefore has to
  // name each of them exactly once, or a row would leak or appear twice.
  for (QTreeWidgetItem* it : itens)
    linhas.push_back({it->text(0), it->text(1), _indice_linha(it).value_or(-1)});
  const auto ordem_nova = edicao_grupos::ordem_segmentada(_grupos_ui, linhas, coluna, ordem == Qt::DescendingOrder);
  // Adding the rows back sends no tree signals. Taking rows out also loses their selection, so a
  // caller that needs it selects the group again afterwards.
  const QSignalBlocker bloqueio(tree_grupos);
  for (int k : ordem_nova) tree_grupos->addTopLevelItem(itens[k]);
}

void TelaFacialGrupos::_ordenar_grupos_por_coluna(int coluna) {
  // The direction is worked out before the column is stored, since it compares with the previous
  // one. Clicking column 1 while column 0 is sorted gives ascending, a second click gives
  // descending and a third ascending again.
  _sort_order_grupos = (coluna == _sort_col_grupos && _sort_order_grupos == Qt::AscendingOrder) ? Qt::DescendingOrder
                                                                                               : Qt::AscendingOrder;
  _sort_col_grupos = coluna;
  tree_grupos->header()->setSortIndicator(coluna, _sort_order_grupos);
  _aplicar_sort_grupos(_sort_col_grupos, _sort_order_grupos);
}

void TelaFacialGrupos::_marcar_alteracao() {
  _alteracoes_nao_salvas = true;
  // The writer owns the face section's file; the GUI thread hands over only the snapshot.
  if (gravar_secao_rf) gravar_secao_rf();
}

void TelaFacialGrupos::_atualizar_botoes_grupos() {
  TelaFacial::_atualizar_botoes_grupos();
  // The face buttons follow the grid selection and the undo button follows the history. With 3 of
  // 12 faces selected the label reads "3 / 12", and it is empty without a selection.
  const int n_sel = int(lista_preview->selectedItems().size());
  btn_remover_rosto->setEnabled(n_sel > 0);
  btn_mover_rosto->setEnabled(n_sel > 0);
  lbl_sel_preview->setText(n_sel > 0 ? QStringLiteral("%1 / %2").arg(n_sel).arg(lista_preview->count()) : QString());
  btn_desfazer_remocao->setEnabled(!_historico.isEmpty());
}

QString TelaFacialGrupos::_tooltip_codigo_grupo(const QString& rotulo) const {
  const QString chave = edicao_grupos::chave_tooltip_codigo(rotulo);
  return chave.isEmpty() ? QString() : QString(t(chave));
}

// ---- preview grid ----

void TelaFacialGrupos::_atualizar_preview_grupo() {
  _cancelar_preview();
  {
    // The search text is cleared without its signal, which would otherwise filter a grid that is
    // about to be emptied.
    const QSignalBlocker b(campo_busca_preview);
    campo_busca_preview->clear();
  }
  lista_preview->clear();
  const auto i = _indice_selecionado();
  if (!i) return;
  std::vector<trabalhadores_facial::TarefaPreview> tarefas;
  // Updates are held back while the rows are added, so a large group is painted once and not after
  // each item.
  lista_preview->setUpdatesEnabled(false);
  const auto& rostos = _grupos_ui[*i].rostos;
  for (int k = 0; k < rostos.size(); ++k) {
    const auto& f = rostos[k];
    auto* item = new QListWidgetItem(QStringLiteral("%1 • %2").arg(k + 1).arg(QFileInfo(f.caminho).fileName()));
    item->setData(Qt::UserRole, f.caminho);
    item->setData(Qt::UserRole + 1, false);
    lista_preview->addItem(item);
    // The key joins the path and the face box, so two faces from one picture keep separate
    // thumbnails. Faces not in the cache go to the worker together with their row number k.
    const auto it = _cache_thumbnails.constFind(chave_icone(f.caminho, f.bbox));
    if (it != _cache_thumbnails.cend()) item->setIcon(QIcon(*it));
    else tarefas.push_back({k, f.caminho, f.bbox});
  }
  lista_preview->setUpdatesEnabled(true);
  lista_preview->scrollToTop();
  if (!tarefas.empty()) _iniciar_preview(std::move(tarefas));
}

// ---- edits ----

void TelaFacialGrupos::_remover_grupo_selecionado() {
  // The index and label of each row are copied first, because applying the result may replace the
  // row items.
  std::vector<std::pair<int, QString>> linhas;
  for (QTreeWidgetItem* it : tree_grupos->selectedItems())
    if (const auto i = _indice_linha(it)) linhas.push_back({*i, it->text(0)});
  if (linhas.empty()) return;
  _mostrar_overlay(t("rf.overlay.removendo_grupo"));
  _aplicar_resultado(edicao_grupos::remover_grupos(_grupos_ui, linhas, _posicao_primeira_selecionada(), _antes()));
  _ocultar_overlay();
}

void TelaFacialGrupos::_remover_rostos_selecionados() {
  const auto i = _indice_selecionado();
  if (!i) return;
  QTreeWidgetItem* item = _encontrar_item_no_tree(*i);
  // The row position is taken before the edit, while the row of the group still exists, so the
  // edit can say which row to select afterwards. 0 stands in when there is no row.
  const int posicao = item ? tree_grupos->indexOfTopLevelItem(item) : 0;
  _aplicar_resultado(edicao_grupos::remover_rostos(_grupos_ui, *i, _linhas_grade_selecionadas(), posicao, _antes()));
}

void TelaFacialGrupos::_mover_rostos_para_grupo(int origem, int destino) {
  if (tree_grupos->selectedItems().isEmpty()) return;
  QTreeWidgetItem* item = _encontrar_item_no_tree(origem);
  const int posicao = item ? tree_grupos->indexOfTopLevelItem(item) : 0;
  _mostrar_overlay(t("rf.overlay.movendo_rostos"));
  _aplicar_resultado(
      edicao_grupos::mover_rostos(_grupos_ui, origem, destino, _linhas_grade_selecionadas(), posicao, _antes()));
  _ocultar_overlay();
}

void TelaFacialGrupos::_criar_grupo_do_fragmento(int origem) {
  _mostrar_overlay(t("rf.overlay.criando_grupo"));
  _aplicar_resultado(edicao_grupos::criar_grupo(_grupos_ui, origem, _linhas_grade_selecionadas(), _antes()));
  _ocultar_overlay();
}

// Gathers the groups tied to one picture. The overlay is hidden before the warning opens, since a
// modal dialog under it would wait while the tab still looked busy.
void TelaFacialGrupos::_reunir_grupos_por_evento(const QString& arquivo) {
  _mostrar_overlay(t("rf.overlay.reunindo_fragmentos"));
  const auto r = edicao_grupos::reunir_por_foto(_grupos_ui, arquivo, _antes());
  _ocultar_overlay();
  if (r.aviso_sem_fragmento) {
    _mostrar_dialogo_msg(t("comum.aviso_titulo"),
                         t("rf.aviso.nenhum_fragmento_reunir").fmt({{"nome", QFileInfo(arquivo).fileName()}}),
                         QStringLiteral("warning"));
    return;
  }
  _aplicar_resultado(r);
}

// Uses the label shown in each row, so the destinations read as they do in the tree. The groups in
// excluir, normally the sources, are passed on to be left out.
std::vector<std::pair<QString, int>> TelaFacialGrupos::_grupos_nomeados_para_menu(const QSet<int>& excluir) const {
  std::vector<std::pair<QString, int>> linhas;
  for (int p = 0; p < tree_grupos->topLevelItemCount(); ++p) {
    QTreeWidgetItem* it = tree_grupos->topLevelItem(p);
    if (const auto i = _indice_linha(it)) linhas.push_back({it->text(0), *i});
  }
  return edicao_grupos::destinos_nomeados(linhas, excluir);
}

void TelaFacialGrupos::_abrir_dialogo_distribuir_fusao(int origem, std::function<void(int)> callback) {
  // The choice ends in one of three ways. A callback receives the first destination; a click on a
  // name with nothing ticked moves the whole group there; ticked boxes distribute the group over
  // all of them. Ticking groups 4 and 7 calls _distribuir_fusao_para_grupos(origem, {4, 7}), while
  // clicking the name of group 4 calls _mover_grupo_para(origem, 4).
  const auto destinos = _grupos_nomeados_para_menu({origem});
  if (destinos.empty()) return;
  const auto sel = tree_grupos->selectedItems();
  QString rotulo = !sel.isEmpty() ? sel.first()->text(0) : QString();
  if (rotulo.isEmpty() && origem >= 0 && origem < _grupos_ui.size())
    rotulo = _grupos_ui[origem].rotulo_padrao.value_or(QStringLiteral("GR"));
  std::vector<int> escolhidos;
  bool direto = false;
  if (dialogos.escolher_destinos) {
    escolhidos = dialogos.escolher_destinos(this, rotulo, destinos);
  } else {
    QDialog d(this);
    d.setWindowTitle(t("rf.mover.titulo_janela").fmt({{"rotulo", rotulo}}));
    d.setMinimumWidth(380);
    d.setMaximumHeight(520);
    d.setStyleSheet(estilo_dialogo_base());
    auto* v = new QVBoxLayout(&d);
    auto* instr = new QLabel(t("rf.mover.instrucao"));
    instr->setWordWrap(true);
    v->addWidget(instr);
    auto* busca = new QLineEdit;
    busca->setPlaceholderText(t("rf.mover.busca_placeholder"));
    busca->setClearButtonEnabled(true);
    v->addWidget(busca);
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    auto* conteudo = new QWidget;
    auto* lv = new QVBoxLayout(conteudo);
    // Entry k belongs to destinos[k]. The search and the distribute button rely on this shared
    // order, so both lists must grow together.
    std::vector<std::pair<QWidget*, QCheckBox*>> linhas;
    for (const auto& [texto, indice] : destinos) {
      auto* linha = new QWidget;
      auto* h = new QHBoxLayout(linha);
      h->setContentsMargins(0, 0, 0, 0);
      auto* caixa = new QCheckBox;
      auto* botao = new QPushButton(texto);
      botao->setFlat(true);
      botao->setStyleSheet(QStringLiteral("QPushButton { text-align: left; background: transparent; border: none; "
                                          "padding: 4px; color: %1; } QPushButton:hover { text-decoration: underline; }")
                               .arg(COLOR_TEXT_MAIN));
      h->addWidget(caixa);
      h->addWidget(botao, 1);
      lv->addWidget(linha);
      linhas.push_back({linha, caixa});
      // After a tick the focus goes back to the search with its text selected, so the next name
      // can be typed over it at once.
      connect(caixa, &QCheckBox::toggled, busca, [busca] {
        busca->setFocus();
        busca->selectAll();
      });
      // A click on a name is a shortcut that works only while no box is ticked; otherwise it would
      // silently throw the ticked choices away. indice is copied because the loop variable ends
      // with each pass.
      connect(botao, &QPushButton::clicked, &d, [&, indice = indice] {
        for (const auto& l : linhas)
          if (l.second->isChecked()) return;
        escolhidos = {indice};
        direto = true;
        d.accept();
      });
    }
    lv->addStretch();
    area->setWidget(conteudo);
    v->addWidget(area, 1);
    // Filtering only hides rows. A box ticked before the search stays ticked and still counts when
    // the distribute button goes through all rows.
    connect(busca, &QLineEdit::textChanged, &d, [&](const QString& texto) {
      const QString alvo = texto.trimmed().toLower();
      for (size_t k = 0; k < destinos.size(); ++k)
        linhas[k].first->setVisible(alvo.isEmpty() || destinos[k].first.toLower().contains(alvo));
    });
    auto* h = new QHBoxLayout;
    auto* cancelar = new QPushButton(t("rf.mover.cancelar_botao"));
    auto* distribuir = new QPushButton(t("rf.mover.distribuir_botao"));
    cancelar->setStyleSheet(estilo_botao_dialogo_negativo());
    distribuir->setStyleSheet(estilo_botao_dialogo_positivo());
    distribuir->setDefault(true);
    h->addStretch();
    h->addWidget(cancelar);
    h->addWidget(distribuir);
    v->addLayout(h);
    connect(cancelar, &QPushButton::clicked, &d, &QDialog::reject);
    // With nothing ticked the dialog still closes as accepted, but the empty list ends the method
    // below without any edit.
    connect(distribuir, &QPushButton::clicked, &d, [&] {
      escolhidos.clear();
      for (size_t k = 0; k < destinos.size(); ++k)
        if (linhas[k].second->isChecked()) escolhidos.push_back(destinos[k].second);
      d.accept();
    });
    if (d.exec() != QDialog::Accepted) escolhidos.clear();
  }
  if (escolhidos.empty()) return;
  if (callback) {
    // The faces and the several-group move act on the first destination only: after the first
    // call the source indices no longer name the same groups.
    callback(escolhidos.front());
  } else if (direto) {
    _mover_grupo_para(origem, escolhidos.front());
  } else {
    _distribuir_fusao_para_grupos(origem, escolhidos);
  }
}

void TelaFacialGrupos::_distribuir_fusao_para_grupos(int origem, const std::vector<int>& destinos) {
  QTreeWidgetItem* item = _encontrar_item_no_tree(origem);
  const int posicao = item ? tree_grupos->indexOfTopLevelItem(item) : 0;
  _mostrar_overlay(t("rf.overlay.distribuindo_fusao"));
  _aplicar_resultado(edicao_grupos::distribuir(_grupos_ui, origem, destinos, posicao, _antes()));
  _ocultar_overlay();
}

void TelaFacialGrupos::_mover_grupo_para(int origem, int destino) {
  // The position handed to the edit comes from the selection, so without a selected row there is
  // nothing to do. Callers that start from an index select the group first.
  if (tree_grupos->selectedItems().isEmpty()) return;
  _mostrar_overlay(t("rf.overlay.movendo_grupo"));
  _aplicar_resultado(
      edicao_grupos::mover_grupo(_grupos_ui, origem, destino, _posicao_primeira_selecionada(), _antes()));
  _ocultar_overlay();
}

void TelaFacialGrupos::_mover_grupos_para(const std::vector<int>& origens, int destino) {
  _mostrar_overlay(t("rf.overlay.movendo_grupos").fmt({{"n", int(origens.size())}}));
  _aplicar_resultado(edicao_grupos::mover_grupos(_grupos_ui, origens, destino, _antes()));
  _ocultar_overlay();
}

void TelaFacialGrupos::_filtrar_grupo_por_score(int indice, double nivel) {
  _aplicar_resultado(edicao_grupos::filtrar_por_score(_grupos_ui, indice, nivel, _antes()));
}

// ---- naming and history ----

void TelaFacialGrupos::_on_enter_input_nome() {
  // Enter applies the typed name, or skips to the next unnamed group when the field is blank. The
  // focus returns to the field either way, so groups can be named one after another from the
  // keyboard.
  if (!input_nome->text().trimmed().isEmpty()) _aplicar_nome_grupo();
  else _selecionar_proximo_grupo();
  input_nome->setFocus();
}

bool TelaFacialGrupos::_dialogo_confirmar_mescla(const QString& nome) {
  if (dialogos.confirmar_mescla) return dialogos.confirmar_mescla(this, nome);
  QMessageBox caixa(QMessageBox::Question, t("rf.nome_duplicado.titulo"),
                    t("rf.nome_duplicado.texto").fmt({{"nome", nome}}), QMessageBox::NoButton, this);
  caixa.setStyleSheet(estilo_dialogo_base());
  auto* cancelar = caixa.addButton(t("rf.nome_duplicado.cancelar_botao"), QMessageBox::RejectRole);
  auto* mover = caixa.addButton(t("rf.nome_duplicado.mover_botao"), QMessageBox::AcceptRole);
  cancelar->setStyleSheet(estilo_botao_dialogo_negativo());
  mover->setStyleSheet(estilo_botao_dialogo_positivo());
  caixa.setDefaultButton(mover);
  caixa.exec();
  // Only the move button counts as consent; Cancel, Escape and closing the box all give false.
  return caixa.clickedButton() == mover;
}

void TelaFacialGrupos::_aplicar_nome_grupo() {
  const auto i = _indice_selecionado();
  if (!i) return;
  // There are three outcomes: the name belongs to another group and a merge is offered, nothing
  // changed, or the group was renamed. In the last case rotulo_linha must be set, as it is read
  // below without a check.
  const auto r = edicao_grupos::aplicar_nome(_grupos_ui, *i, input_nome->text(), _antes());
  if (r.mesclar_com) {
    // If the merge is declined the typed text stays in the field, so it can be corrected instead
    // of typed again.
    if (!_dialogo_confirmar_mescla(edicao_grupos::titulo_nome(input_nome->text()))) return;
    input_nome->clear();
    _mover_grupo_para(*i, *r.mesclar_com);
    return;
  }
  if (!r.alterado) return;
  // The row gets its new label before the sort, because the sort reads the text shown in the rows.
  if (QTreeWidgetItem* item = _encontrar_item_no_tree(*i)) {
    item->setText(0, *r.rotulo_linha);
    item->setToolTip(0, _tooltip_codigo_grupo(*r.rotulo_linha));
  }
  // The first naming in a tree that was never sorted switches on an ascending sort by the first
  // column, and the header shows it.
  if (_sort_col_grupos < 0) {
    _sort_col_grupos = 0;
    _sort_order_grupos = Qt::AscendingOrder;
    tree_grupos->header()->setSortIndicator(0, Qt::AscendingOrder);
  }
  _aplicar_sort_grupos(_sort_col_grupos, _sort_order_grupos);
  input_nome->clear();
  // The sort took the rows out of the tree and with them the selection. The group is selected
  // again first, since the result may go on to the next unnamed group from there.
  _selecionar_indice(*i);
  _aplicar_resultado(r);
}

void TelaFacialGrupos::_abrir_dialogo_editar_nome(int indice, const QString& atual) {
  if (indice < 0 || indice >= _grupos_ui.size()) return;
  std::optional<QString> texto;
  if (dialogos.editar_nome) {
    texto = dialogos.editar_nome(this, atual);
  } else {
    texto = pedir_texto(this, t("rf.alterar_nome.titulo"),
                        atual.isEmpty() ? QString(t("rf.alterar_nome.nome_grupo_label"))
                                        : QString(t("rf.alterar_nome.novo_nome_label").fmt({{"nome", atual}})),
                        atual, t("rf.alterar_nome.cancelar_botao"), t("rf.alterar_nome.alterar_botao"), 340);
  }
  // nullopt means that the dialog was cancelled. An empty text is not a cancellation and goes on
  // to renomear.
  if (!texto) return;
  const auto r = edicao_grupos::renomear(_grupos_ui, indice, atual, *texto, _antes());
  if (r.mesclar_com) {
    if (_dialogo_confirmar_mescla(edicao_grupos::titulo_nome(*texto))) {
      // _mover_grupo_para does nothing without a selected row and takes its position from the
      // selection, so the edited group is selected before it is merged.
      _selecionar_indice(indice);
      _mover_grupo_para(indice, *r.mesclar_com);
    }
    return;
  }
  if (!r.alterado) return;
  if (QTreeWidgetItem* item = _encontrar_item_no_tree(indice)) {
    item->setText(0, *r.rotulo_linha);
    item->setToolTip(0, _tooltip_codigo_grupo(*r.rotulo_linha));
  }
  // If no sort was chosen the column is still negative, and the row keeps its place.
  _aplicar_sort_grupos(_sort_col_grupos, _sort_order_grupos);
  _aplicar_resultado(r);
}

void TelaFacialGrupos::_selecionar_proximo_grupo() {
  const auto sel = tree_grupos->selectedItems();
  std::optional<int> pos;
  // The position is passed only when something is selected, because _posicao_primeira_selecionada
  // would answer 0 for an empty selection as well as for the first row.
  if (!sel.isEmpty()) pos = _posicao_primeira_selecionada();
  if (const auto p = edicao_grupos::proximo_grupo_sem_nome(_grupos_ui, _indices_por_linha(), pos)) _selecionar_posicao(*p);
}

void TelaFacialGrupos::_deletar_grupo_selecionado() {
  const auto sel = tree_grupos->selectedItems();
  if (sel.isEmpty()) return;
  // Removes just the topmost selected group, even when several are selected, unlike
  // _remover_grupo_selecionado. The focus then returns to the name field so the key can be used
  // again.
  QTreeWidgetItem* primeiro = tree_grupos->topLevelItem(_posicao_primeira_selecionada());
  if (const auto i = _indice_linha(primeiro))
    _aplicar_resultado(
        edicao_grupos::remover_grupos(_grupos_ui, {{*i, primeiro->text(0)}}, _posicao_primeira_selecionada(), _antes()));
  input_nome->setFocus();
}

// Stores one undo step: the groups, the rows in their current order with label and count, and the
// group index of the topmost selected row. An index is kept because row positions change with
// sorting.
void TelaFacialGrupos::_tirar_snapshot() {
  QList<LinhaArvoreGrupos> linhas;
  for (int p = 0; p < tree_grupos->topLevelItemCount(); ++p) {
    QTreeWidgetItem* it = tree_grupos->topLevelItem(p);
    if (const auto i = _indice_linha(it)) linhas.append({*i, it->text(0), it->text(1)});
  }
  const auto sel = tree_grupos->selectedItems();
  std::optional<int> sel_role;
  if (!sel.isEmpty()) sel_role = _indice_linha(tree_grupos->topLevelItem(_posicao_primeira_selecionada()));
  edicao_grupos::registrar_passo(_historico, _grupos_ui, std::move(linhas), sel_role);
  btn_desfazer_remocao->setEnabled(true);
}

void TelaFacialGrupos::_desfazer() {
  if (_historico.isEmpty()) return;
  // Logged before the step is taken off, hence the minus one: with 3 steps stored it reports 2
  // left.
  log()->info("[DESFAZER] Revertendo última operação ({} snapshot(s) restante(s)).", _historico.size() - 1);
  auto passo = edicao_grupos::desfazer_passo(_historico);
  _grupos_ui = passo->grupos_ui;
  _invalidar_cache_nomes_mem();
  {
    const QSignalBlocker bloqueio(tree_grupos);
    tree_grupos->clear();
    // The rows come from the snapshot and not from the groups, so the former order, labels and
    // counts return without sorting again.
    for (const auto& l : passo->tree_order) {
      auto* item = new QTreeWidgetItem({l.rotulo, l.contagem});
      item->setData(0, Qt::UserRole, l.indice);
      item->setFlags(item->flags() | Qt::ItemIsEditable);
      item->setToolTip(0, _tooltip_codigo_grupo(l.rotulo));
      tree_grupos->addTopLevelItem(item);
    }
  }
  _cancelar_preview();
  lista_preview->clear();
  // An undo is itself a change: the groups may now differ from what was last written to the
  // pictures, so it is marked as unsaved like an edit.
  _marcar_alteracao();
  _marcar_tooltips_linhas();
  btn_desfazer_remocao->setEnabled(!_historico.isEmpty());
  QTreeWidgetItem* alvo = passo->sel_user_role ? _encontrar_item_no_tree(*passo->sel_user_role) : nullptr;
  // If the group selected at that time cannot be found, the first row is selected.
  _selecionar_posicao(alvo ? tree_grupos->indexOfTopLevelItem(alvo) : 0);
  _atualizar_botoes_grupos();
}

void TelaFacialGrupos::_limpar_tudo_ag() {
  if (_grupos_ui.isEmpty()) return;
  bool limpar = false;
  if (dialogos.confirmar_limpar) {
    limpar = dialogos.confirmar_limpar(this);
  } else {
    QMessageBox caixa(QMessageBox::Warning, t("rf.limpar_tudo.titulo"), t("rf.limpar_tudo.texto"),
                      QMessageBox::NoButton, this);
    caixa.setStyleSheet(estilo_dialogo_base());
    auto* sim = caixa.addButton(t("rf.limpar_tudo.limpar_botao"), QMessageBox::AcceptRole);
    auto* nao = caixa.addButton(t("rf.limpar_tudo.cancelar_botao"), QMessageBox::RejectRole);
    sim->setStyleSheet(estilo_botao_vermelho());
    nao->setStyleSheet(estilo_botao_azul());
    // Cancel is the default button, so pressing Enter by habit does not clear the tab.
    caixa.setDefaultButton(nao);
    caixa.exec();
    limpar = caixa.clickedButton() == sim;
  }
  if (!limpar) return;
  _grupos_ui.clear();
  // The history goes as well, so clearing cannot be undone.
  _historico.clear();
  btn_desfazer_remocao->setEnabled(false);
  _cache_thumbnails.clear();
  _arquivos_analisados.clear();
  _caminho_analise_atual.reset();
  _alteracoes_nao_salvas = false;
  _invalidar_cache_nomes_mem();
  tree_grupos->clear();
  _cancelar_preview();
  lista_preview->clear();
  _atualizar_botoes_grupos();
  _atualizar_estado_botao_remover();
  log()->info("Agrupamento limpo pelo usuário.");
}

// ---- writing names ----

bool TelaFacialGrupos::_iniciar_gravacao(const edicao_grupos::EstadoTags& estado, std::function<void(int, int)> depois) {
  // Returns false when the pictures already match the wanted state. No worker starts then and
  // depois is never called, so each caller handles that case itself. On true the writing runs in
  // the background and depois is called when it ends.
  auto diferenca = edicao_grupos::diferenca_estados(_estado_tags_salvo, estado);
  if (diferenca.empty()) return false;
  // The paths and the total are taken now, because diferenca is moved into the worker below.
  QSet<QString> tocados;
  for (const auto& e : diferenca) tocados.insert(e.caminho);
  const int total = int(diferenca.size());
  _mostrar_overlay(t("rf.overlay.gravando_tags").fmt({{"atual", 0}, {"total", total}}));
  auto* w = novo_worker<SalvarTagsCompletoWorker>(std::move(diferenca), this);
  _worker_salvar_tags = w;
  connect(w, &SalvarTagsCompletoWorker::progresso, this, [this](int feitos, int n) {
    guarda::executar([&] { _mostrar_overlay(t("rf.overlay.gravando_tags").fmt({{"atual", feitos}, {"total", n}})); });
  });
  connect(w, &SalvarTagsCompletoWorker::terminado, this,
          [this, p = QPointer<SalvarTagsCompletoWorker>(w), estado, tocados, depois = std::move(depois)](
              int gravados, int falhas) {
            if (!p || _worker_salvar_tags != p) return;  // released at close: no longer the tab's
            guarda::executar([&] {
              _ocultar_overlay();
              _alteracoes_nao_salvas = false;
              // The stored state is the one captured when the writing began, not the groups as
              // they are now, so edits made meanwhile still show up in the next difference. It is
              // set before the section is saved, since the section includes it.
              _estado_tags_salvo = estado;
              // The work file keeps what the pictures now hold, for the next write after a reopen.
              if (gravar_secao_rf) gravar_secao_rf();
              _marcar_linhas_tags_nao_lidas(&tocados);
              log()->info("Nomes gravados: {} gravado(s), {} falha(s).", gravados, falhas);
              if (depois) depois(gravados, falhas);
              // The waiting request is taken out before it runs, so it cannot run twice. It starts
              // from the event loop, after this handler has returned, and not at all while the tab
              // is closing.
              if (auto proximo = std::exchange(_pendente, {}); proximo && !_encerrando_gravacao)
                QTimer::singleShot(0, this, [proximo] { guarda::executar(proximo); });
            });
            p->deleteLater();  // its body is ending: the delete waits for it
          });
  w->start();
  return true;
}

void TelaFacialGrupos::_aplicar_tags_fisicas() {
  if (!_algo_a_gravar()) return;
  // One writer at a time: a second apply builds its difference once the first has ended.
  if (_worker_salvar_tags) {
    // There is one slot for a waiting request, and a newer one replaces the older. Nothing is
    // lost, as the state is built from the groups when the request finally runs.
    _pendente = [this] { _aplicar_tags_fisicas(); };
    return;
  }
  const auto estado = edicao_grupos::construir_estado_tags(_grupos_ui);
  const auto mostrar = [this](int ok, int falhas) {
    _informar(t("rf.aplicar_tags.titulo"), t("rf.aplicar_tags.resultado").fmt({{"ok", ok}, {"falhas", falhas}}));
  };
  // Nothing differs, so no worker will report back; the user is told 0 and 0 here instead.
  if (!_iniciar_gravacao(estado, mostrar)) {
    _alteracoes_nao_salvas = false;
    mostrar(0, 0);
  }
}

void TelaFacialGrupos::gravar_tags_se_pendente(int n_arquivos) {
  const auto mostrar = [this, n_arquivos](int ok, int falhas) {
    _informar(t("rf.salvar_analise.trabalho_salvo_titulo"),
              t("rf.salvar_analise.trabalho_salvo_texto").fmt({{"n", n_arquivos}, {"ok", ok}, {"falhas", falhas}}));
  };
  if (_worker_salvar_tags) {
    // The whole call is repeated later with the same count, so its message still gives the number
    // of files from the save that asked for it.
    _pendente = [this, n_arquivos] { gravar_tags_se_pendente(n_arquivos); };
    return;
  }
  // With nothing to write the message still appears, because this method also tells the user that
  // the analysis was saved.
  if (!_alteracoes_nao_salvas || !_algo_a_gravar()) return mostrar(0, 0);
  if (!_iniciar_gravacao(edicao_grupos::construir_estado_tags(_grupos_ui), mostrar)) {
    _alteracoes_nao_salvas = false;
    mostrar(0, 0);
  }
}

// Returns true when the close or tab switch may go on. Choosing to apply keeps the caller waiting
// until the names have been written.
bool TelaFacialGrupos::_confirmar_saida() {
  // A second close or a tab switch while the Apply waits is refused.
  if (_saindo) return false;
  if (!_alteracoes_nao_salvas || !_algo_a_gravar()) return true;
  // The event loops below keep handling input, so this flag has to be set before any of them
  // starts.
  _saindo = true;
  // 0 stays, 1 leaves without writing and 2 writes first. Closing the dialog with Escape also
  // gives 0, as QDialog::Rejected is 0, so it counts as staying.
  int escolha = 0;
  if (dialogos.confirmar_saida) {
    escolha = dialogos.confirmar_saida(this);
  } else {
    QDialog d(this);
    d.setWindowTitle(t("rf.alteracoes_nao_gravadas.titulo"));
    d.setMinimumWidth(460);
    d.setStyleSheet(estilo_dialogo_base());
    auto* v = new QVBoxLayout(&d);
    auto* texto = new QLabel(t("rf.alteracoes_nao_gravadas.texto"));
    texto->setWordWrap(true);
    v->addWidget(texto);
    auto* h = new QHBoxLayout;
    auto* voltar = new QPushButton(t("rf.alteracoes_nao_gravadas.voltar_botao"));
    auto* sair = new QPushButton(t("rf.alteracoes_nao_gravadas.sair_sem_aplicar_botao"));
    auto* aplicar = new QPushButton(t("rf.alteracoes_nao_gravadas.aplicar_botao"));
    voltar->setStyleSheet(estilo_botao_secundario());
    sair->setStyleSheet(estilo_botao_dialogo_negativo());
    aplicar->setStyleSheet(estilo_botao_dialogo_positivo());
    aplicar->setDefault(true);
    h->addStretch();
    h->addWidget(voltar);
    h->addWidget(sair);
    h->addWidget(aplicar);
    v->addLayout(h);
    connect(voltar, &QPushButton::clicked, &d, [&] { d.done(0); });
    connect(sair, &QPushButton::clicked, &d, [&] { d.done(1); });
    connect(aplicar, &QPushButton::clicked, &d, [&] { d.done(2); });
    escolha = d.exec();
  }
  bool seguir = escolha == 1;
  if (escolha == 2) {
    // The writer reports through signals, so a local event loop lets this method wait while the
    // window keeps painting its progress. fim refers to these locals, which live as long as the
    // wait does.
    QEventLoop espera;
    bool terminou = false;
    const auto fim = [&](int, int) {
      terminou = true;
      espera.quit();
    };
    if (_worker_salvar_tags) {
      // A writing already running: wait for it, then write what it did not cover.
      _pendente = {};
      connect(_worker_salvar_tags, &QObject::destroyed, &espera, &QEventLoop::quit);
      espera.exec();
    }
    if (_iniciar_gravacao(edicao_grupos::construir_estado_tags(_grupos_ui), fim)) {
      // A quit sent before exec has no effect on the loop, so a writing that has already ended
      // must skip the wait or it would never return.
      if (!terminou) espera.exec();
    } else {
      _alteracoes_nao_salvas = false;
    }
    seguir = true;
  }
  _saindo = false;
  return seguir;
}

// ---- face section ----

ordered_json TelaFacialGrupos::_snapshot_grupos_rf() const {
  return edicao_grupos::snapshot_grupos_rf(_grupos_ui, _arquivos_analisados, &_estado_tags_salvo);
}

edicao_grupos::Restauracao TelaFacialGrupos::_preparar_restauracao(const ordered_json& dados) {
  // Runs without a tab object, as preparar_restauracao_rf shows, and so touches no widget. Paths
  // from the section are checked with e_arquivo_regular.
  return edicao_grupos::restaurar_secao(dados, e_arquivo_regular);
}

namespace {

// The score as the number it was read as: the shortest text of the float, read as a double, so a
// score of 0.9 read from a file is written back as 0.9, not 0.8999999761581421.
double como_double(float valor) {
  char texto[32];
  // to_chars writes no terminating zero, so r.ptr marks where the text ends. d starts as the plain
  // conversion and keeps that value if the parse fails.
  const auto r = std::to_chars(texto, texto + sizeof texto, valor);
  double d = valor;
  std::from_chars(texto, r.ptr, d);
  return d;
}

}  // namespace

std::optional<fluxo_trabalho::SnapshotRF> TelaFacialGrupos::snapshot_rf() const {
  fluxo_trabalho::SnapshotRF s;
  fluxo_trabalho::NomesGravados nomes;
  // These are the names last written to the pictures, not those now in the groups, so a later
  // session can still work out what has to be written or removed.
  for (auto& [caminho, lista] : edicao_grupos::nomes_gravados_ordenados(_estado_tags_salvo))
    nomes.insert(caminho, lista);
  s.nomes_gravados = std::move(nomes);
  s.arquivos_analisados = QStringList(_arquivos_analisados.cbegin(), _arquivos_analisados.cend());
  // Sorting makes the same set of analysed files give the same list each time.
  s.arquivos_analisados.sort();
  s.grupos.reserve(_grupos_ui.size());
  for (const GrupoRostos& g : _grupos_ui) {
    fluxo_trabalho::GrupoRF r;
    // A missing name and an empty one both become an empty string here.
    r.nome_exibicao = g.nome_exibicao.value_or(QString());
    r.rotulo_padrao = g.rotulo_padrao.value_or(QString());
    r.fundido = g.eh_fundido();
    r.avulsos = g.eh_avulsos();
    r.nomes = g.nomes;
    r.arquivos = g.arquivos;
    r.rostos.reserve(g.rostos.size());
    for (const RegistroRosto& f : g.rostos) r.rostos.append({f.caminho, f.bbox, como_double(f.score)});
    s.grupos.append(std::move(r));
  }
  return s;
}

bool TelaFacialGrupos::aplicar_restauracao_rf(std::shared_ptr<RestauracaoRF> restauracao, const QString& caminho) {
  if (!restauracao) return false;
  // The content is moved out of the shared object, so a prepared restore can be applied only once.
  _aplicar_restauracao(std::move(restauracao->restauracao), caminho);
  return true;
}

bool TelaFacialGrupos::gravar_tags_pendentes(int n) {
  // Only names waiting to be written make the tab answer; otherwise the Desktop confirms the save.
  if (!_alteracoes_nao_salvas || !_algo_a_gravar()) return false;
  gravar_tags_se_pendente(n);
  // True means that this tab will tell the user about the save, possibly later, as the writing may
  // still be running.
  return true;
}

AbaFacialBase* criar_aba_facial(DesktopBase* desktop_ref, LigacaoDesktopRF ligacao) {
  // The tab is created without a parent, so the caller has to give it one or delete it.
  return new TelaFacialGrupos(desktop_ref, std::move(ligacao));
}

std::shared_ptr<RestauracaoRF> preparar_restauracao_rf(const fluxo_trabalho::SecaoRF& secao) {
  auto r = std::make_shared<RestauracaoRF>();
  // The typed section is turned into JSON first, so it passes through the same checks as one
  // opened by _abrir_analise_dados.
  r->restauracao = TelaFacialGrupos::_preparar_restauracao(fluxo_trabalho::secao_para_json(
      secao.arquivos_analisados, secao.arquivos_tv, secao.grupos, secao.nomes_gravados));
  return r;
}

QStringList TelaFacialGrupos::_abrir_analise_dados(const ordered_json& dados, const QString& caminho) {
  return _aplicar_restauracao(_preparar_restauracao(dados), caminho);
}

// Replaces the whole state of the tab and returns the paths listed in r.faltando.
QStringList TelaFacialGrupos::_aplicar_restauracao(edicao_grupos::Restauracao r, const QString& caminho) {
  // Older undo steps describe the groups being replaced, and undoing into them would bring the
  // former analysis back.
  _historico.clear();
  btn_desfazer_remocao->setEnabled(false);
  _caminho_analise_atual = caminho;
  // What the tab last wrote, as the section kept it; an older section kept nothing, and then the
  // next write removes no name.
  _estado_tags_salvo = r.nomes_gravados.value_or(edicao_grupos::EstadoTags{});
  _cache_thumbnails.clear();
  _arquivos_analisados = r.arquivos_analisados;
  _alteracoes_nao_salvas = false;
  _nomes_usados_sessao.limpar();
  for (const QString& n : r.nomes_usados) _nomes_usados_sessao.inserir(n);
  _invalidar_cache_nomes_mem();
  _cancelar_preview();
  lista_preview->clear();
  _grupos_ui = std::move(r.grupos);
  {
    // Signals stay blocked while the rows are replaced, so no handler sees a half-built tree.
    const QSignalBlocker bloqueio(tree_grupos);
    tree_grupos->clear();
    for (int i = 0; i < _grupos_ui.size(); ++i) {
      const auto& g = _grupos_ui[i];
      // The label is the given name, else the stored default label, else one made from the
      // position. Numbering starts at 1, so the group at index 0 gets rotulo_gr(1).
      const QString rotulo = g.tem_nome() ? *g.nome_exibicao : g.rotulo_padrao.value_or(edicao_grupos::rotulo_gr(i + 1));
      auto* item = new QTreeWidgetItem({rotulo, QString::number(g.rostos.size())});
      item->setData(0, Qt::UserRole, i);
      item->setFlags(item->flags() | Qt::ItemIsEditable);
      item->setToolTip(0, _tooltip_codigo_grupo(rotulo));
      tree_grupos->addTopLevelItem(item);
    }
  }
  const bool ha = !_grupos_ui.isEmpty();
  btn_filtrar_grupos->setEnabled(ha);
  btn_limpar_tudo->setEnabled(ha);
  btn_aplicar_tags->setEnabled(ha);
  // The list paths get rows as a dialog add's do: the metadata worker pre-loads their dates in one
  // batch and builds the records off the GUI thread (one ExifTool run per HEIC here froze the
  // window for seconds); paths listed meanwhile are skipped there.
  if (ligacao.vista && !r.caminhos_lista.isEmpty()) ligacao.vista->adicionar_linhas_lidas(r.caminhos_lista);
  _marcar_miniaturas_rf_desatualizadas();
  _atualizar_aviso_heic_rf();
  _atualizar_estado_botao_remover();
  _agendar_contador_arquivos();
  // A loaded analysis always starts sorted by label, whatever order was in use before. The rows
  // already carry their group index, so moving them is harmless to the lookups.
  _sort_col_grupos = 0;
  _sort_order_grupos = Qt::AscendingOrder;
  tree_grupos->header()->setSortIndicator(0, Qt::AscendingOrder);
  _aplicar_sort_grupos(0, Qt::AscendingOrder);
  _atualizar_botoes_grupos();
  log()->info("Análise RF carregada de: {}", u8(caminho));
  return r.faltando;
}
