// Tags of the list's rows, their tooltips and the search over names and tags.
#include "gui/desktop/desktop_base.h"

#include "gui/theme_constants.h"
#include "utils/i18n.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

using namespace theme_constants;

void DesktopBase::_criar_linha_pesquisa(QVBoxLayout* layout) {
  auto* linha_pesquisa = new QWidget;
  linha_pesquisa->setStyleSheet(QStringLiteral("background: transparent;"));
  auto* h = new QHBoxLayout(linha_pesquisa);
  h->setContentsMargins(0, 4, 0, 4);
  h->setSpacing(6);
  edit_pesquisa = new QLineEdit;
  edit_pesquisa->setPlaceholderText(t("area_trabalho.pesquisar_placeholder"));
  edit_pesquisa->setClearButtonEnabled(true);
  edit_pesquisa->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 3px; padding: 4px 8px;"
                                              " height: 25px; font-size: 9pt; background: white; color: %2; }"
                                              " QLineEdit:focus { border: 1px solid %3; }")
                                   .arg(COLOR_BORDER_LIGHT, COLOR_TEXT_MAIN, COLOR_NAV_DARK) +
                               estilo_tooltip_widget());
  btn_pesquisar = new QPushButton(t("area_trabalho.pesquisar"));
  btn_pesquisar->setToolTip(t("treeview.pesquisar"));
  btn_pesquisar->setStyleSheet(estilo_botao_azul(QStringLiteral("normal")) + estilo_tooltip_widget());
  h->addWidget(edit_pesquisa, 1);
  h->addWidget(btn_pesquisar);
  _timer_pesquisa = new QTimer(this);
  _timer_pesquisa->setSingleShot(true);
  _timer_pesquisa->setInterval(400);
  layout->addWidget(linha_pesquisa);
}

void DesktopBase::_pre_carregar_tags_tv() {}

void DesktopBase::_on_tv_item_entered(QTreeWidgetItem* item, int coluna) {
  Q_UNUSED(item);
  Q_UNUSED(coluna);
}

void DesktopBase::_on_hover_timer_fired() {}

QString DesktopBase::_tooltip_arquivo_tv(const QString& caminho, const lista_regras::MetadadosArquivo& registro,
                                         const std::optional<QStringList>& tags_disco,
                                         const std::optional<QStringList>& nomes_faces, const QString& titulo_xp,
                                         const QString& assunto) {
  Q_UNUSED(caminho);
  Q_UNUSED(registro);
  Q_UNUSED(tags_disco);
  Q_UNUSED(nomes_faces);
  Q_UNUSED(titulo_xp);
  Q_UNUSED(assunto);
  return {};
}

void DesktopBase::_aplicar_filtro_pesquisa() {}

void DesktopBase::_aplicar_filtro_por_haystack(const QStringList& termos, bool somente_nome) {
  Q_UNUSED(termos);
  Q_UNUSED(somente_nome);
}

void DesktopBase::_marcar_tags_nao_lidas(QTreeWidgetItem* item) {
  if (!item) return;
  item->setData(0, papeis_lista::TAGS_LIDAS, false);
  _cache_tags_tv.remove(item->data(0, papeis_lista::CAMINHO).toString());
}
