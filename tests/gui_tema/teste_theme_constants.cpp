// Style sheets of the theme: every builder parses, selectors reach the intended widgets only, and
// the size rules of the buttons hold.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "gui/theme_constants.h"

using namespace theme_constants;

namespace {

// Collects Qt's warnings about style sheets while alive.
class ColetorAvisos {
 public:
  // Qt takes a plain function pointer as handler, so the lambda can capture nothing and has to
  // reach the list through the static avisos(). The list is cleared first, so an instance never
  // sees the warnings of an earlier one. Messages that mention no style sheet are dropped while
  // the handler is installed.
  ColetorAvisos() {
    avisos().clear();
    anterior_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& msg) {
      if (msg.contains(QLatin1String("stylesheet"), Qt::CaseInsensitive) ||
          msg.contains(QLatin1String("style sheet"), Qt::CaseInsensitive))
        avisos() << msg;
    });
  }
  // Puts the previous handler back. Instances must therefore end in the reverse order of their
  // creation, or a stale handler would stay installed.
  ~ColetorAvisos() { qInstallMessageHandler(anterior_); }
  // One list for the whole process, shared by all instances.
  static QStringList& avisos() {
    static QStringList lista;
    return lista;
  }

 private:
  QtMessageHandler anterior_ = nullptr;
};

// Applies a sheet the way screens do and forces Qt to parse and use it.
QStringList avisos_ao_aplicar(QWidget& w, const QString& folha) {
  // The collector has to be in place before setStyleSheet, since Qt may warn as soon as the sheet
  // is set. The return value is copied from the shared list before the collector is destroyed, so
  // a later call that clears the list does not change it.
  ColetorAvisos coletor;
  w.setStyleSheet(folha);
  // A widget that was never shown has not been polished yet, and without polishing its rules would
  // not be resolved.
  w.ensurePolished();
  // Gives grab() a real area to paint, so the drawing code of the style runs too and not only the
  // parser.
  w.resize(160, 60);
  (void)w.grab();
  return ColetorAvisos::avisos();
}

// One row of the builder table. Both the sheet and the target are functions, so nothing is built
// until the loop reaches the row, and the widget is new for that row.
struct CasoFolha {
  const char* nome;
  std::function<QString()> folha;
  std::function<std::unique_ptr<QWidget>()> alvo;
};

// Makes a factory for a default-constructible widget class and hides the class behind QWidget, so
// that one table can hold all kinds of target. Deleting through the base pointer works because the
// destructor of QWidget is virtual.
template <class W>
std::function<std::unique_ptr<QWidget>()> de() {
  return [] { return std::unique_ptr<QWidget>(new W); };
}

// Builders that take arguments are wrapped in lambdas, because a function pointer does not carry
// default arguments; those without parameters are stored directly. Rows are listed by hand, so a
// new builder is tested only once it gets a row here. The target class should be one the selectors
// of the sheet match, or its rules are parsed but never drawn.
std::vector<CasoFolha> todos_os_builders() {
  return {
      {"botao_azul normal", [] { return estilo_botao_azul(); }, de<QPushButton>()},
      {"botao_azul medio", [] { return estilo_botao_azul("medio"); }, de<QPushButton>()},
      {"botao_azul grande", [] { return estilo_botao_azul("grande"); }, de<QPushButton>()},
      {"botao_azul_disabled", [] { return estilo_botao_azul_disabled("grande"); }, de<QPushButton>()},
      {"botao_azul_menu", estilo_botao_azul_menu, de<QPushButton>()},
      {"botao_azul_tutorial", estilo_botao_azul_tutorial, de<QPushButton>()},
      {"botao_interromper grande", [] { return estilo_botao_interromper("grande"); }, de<QPushButton>()},
      {"botao_vermelho", estilo_botao_vermelho, de<QPushButton>()},
      {"botao_secundario", estilo_botao_secundario, de<QPushButton>()},
      {"botao_icone_header", estilo_botao_icone_header, de<QPushButton>()},
      {"botao_dialogo_positivo", estilo_botao_dialogo_positivo, de<QPushButton>()},
      {"botao_dialogo_negativo", estilo_botao_dialogo_negativo, de<QPushButton>()},
      {"tooltip", estilo_tooltip, de<QLabel>()},
      {"tooltip_widget", estilo_tooltip_widget, de<QLabel>()},
      {"label_tooltip", estilo_label_tooltip, de<QLabel>()},
      {"header_titulo", estilo_header_titulo, de<QLabel>()},
      {"header_subtitulo", estilo_header_subtitulo, de<QLabel>()},
      {"linha_decorativa", estilo_linha_decorativa, de<QFrame>()},
      {"card_externo", estilo_card_externo, de<QFrame>()},
      {"card_interno", estilo_card_interno, de<QFrame>()},
      {"titulo_card", estilo_titulo_card, de<QLabel>()},
      {"label_secao_card", estilo_label_secao_card, de<QLabel>()},
      {"label_texto_muted", estilo_label_texto_muted, de<QLabel>()},
      {"label_instrucao_refugo", estilo_label_instrucao_refugo, de<QLabel>()},
      {"label_caminho_refugo", estilo_label_caminho_refugo, de<QLabel>()},
      {"container_transparente", estilo_container_transparente, de<QWidget>()},
      {"background_main", estilo_background_main, de<QWidget>()},
      {"menu_lateral", estilo_menu_lateral, de<QFrame>()},
      {"menu_titulo", estilo_menu_titulo, de<QLabel>()},
      {"aviso_popup", estilo_aviso_popup, de<QLabel>()},
      {"treeview", estilo_treeview, de<QTreeWidget>()},
      {"frame_treeview_profundidade", estilo_frame_treeview_profundidade, de<QFrame>()},
      {"tabs_visualizacao_tv_desktop", estilo_tabs_visualizacao_tv_desktop, de<QTabWidget>()},
      {"tabs_painel_direito", estilo_tabs_painel_direito, de<QTabWidget>()},
      {"menu_dropdown", estilo_menu_dropdown, de<QMenu>()},
      {"checkbox_azul", estilo_checkbox_azul, de<QCheckBox>()},
      {"radio", estilo_radio, de<QRadioButton>()},
      {"lineedit_nome_personalizado", estilo_lineedit_nome_personalizado, de<QLineEdit>()},
      {"combo_base", [] { return estilo_combo_base(); }, de<QComboBox>()},
      {"combo_base min_width", [] { return estilo_combo_base("11pt", QStringLiteral("90px")); }, de<QComboBox>()},
      {"scrollbar", estilo_scrollbar, de<QScrollArea>()},
      {"progressbar", estilo_progressbar, de<QProgressBar>()},
      {"dialogo_base", estilo_dialogo_base, de<QDialog>()},
      {"dialog_fundo", estilo_dialog_fundo, de<QDialog>()},
      {"dialog_frame", estilo_dialog_frame, de<QFrame>()},
      {"dialog_titulo", estilo_dialog_titulo, de<QLabel>()},
      {"dialog_label_principal", estilo_dialog_label_principal, de<QLabel>()},
      {"dialog_label_info", estilo_dialog_label_info, de<QLabel>()},
      {"dialog_titulo_alerta", estilo_dialog_titulo_alerta, de<QLabel>()},
      {"dialog_radio", estilo_dialog_radio, de<QRadioButton>()},
      {"et_btn_azul", estilo_et_btn_azul, de<QPushButton>()},
      {"et_btn_vermelho", estilo_et_btn_vermelho, de<QPushButton>()},
      {"et_btn_aplicar_tudo", estilo_et_btn_aplicar_tudo, de<QPushButton>()},
      {"et_btn_limpar_tudo", estilo_et_btn_limpar_tudo, de<QPushButton>()},
      {"et_chip_normal", estilo_et_chip_normal, de<QPushButton>()},
      {"et_chip_parcial", estilo_et_chip_parcial, de<QPushButton>()},
      {"et_input", [] { return estilo_et_input(); }, de<QLineEdit>()},
      {"et_input misto", [] { return estilo_et_input(true); }, de<QLineEdit>()},
      {"et_label_aviso", estilo_et_label_aviso, de<QLabel>()},
      {"et_scroll_area", estilo_et_scroll_area, de<QScrollArea>()},
      {"et_banner_multi", estilo_et_banner_multi, de<QFrame>()},
      {"et_banner_label", estilo_et_banner_label, de<QLabel>()},
      {"et_preview_frame", estilo_et_preview_frame, de<QFrame>()},
      {"et_preview_info", estilo_et_preview_info, de<QFrame>()},
      {"et_preview_nome", estilo_et_preview_nome, de<QLabel>()},
      {"et_preview_meta", estilo_et_preview_meta, de<QLabel>()},
      {"et_preview_vazio", estilo_et_preview_vazio, de<QLabel>()},
      {"et_separador", estilo_et_separador, de<QFrame>()},
  };
}

// The coordinates are those of the image, which equal widget coordinates only at a device pixel
// ratio of 1.
QColor pixel(const QImage& im, int x, int y) { return im.pixelColor(x, y); }

// Compares channel by channel and ignores alpha. With a tolerance of 2, #999999 (153 in each
// channel) accepts 151 to 155; one channel outside the range is enough to fail.
bool perto(const QColor& a, const QColor& b, int tolerancia = 10) {
  return std::abs(a.red() - b.red()) <= tolerancia && std::abs(a.green() - b.green()) <= tolerancia &&
         std::abs(a.blue() - b.blue()) <= tolerancia;
}

}  // namespace

TEST(theme_constants, folha_quebrada_e_detectada) {
  // Without this the table below could pass for a detector that never fires.
  QPushButton botao;
  // The second closing brace has no partner, so the parser rejects the sheet and Qt logs a warning
  // that the collector must catch.
  EXPECT_FALSE(avisos_ao_aplicar(botao, QStringLiteral("QPushButton { color: red; }}")).isEmpty());
}

TEST(theme_constants, toda_folha_analisa_com_a_regra_de_tooltip_no_fim) {
  for (const CasoFolha& caso : todos_os_builders()) {
    SCOPED_TRACE(caso.nome);
    // A fresh widget for each row keeps the sheet of one builder from influencing the next.
    auto alvo = caso.alvo();
    const QString folha = caso.folha();
    // The tooltip rule is appended to every sheet, even to those that already end in it, so the
    // test also proves that a repeated rule parses.
    const QStringList avisos = avisos_ao_aplicar(*alvo, folha + estilo_tooltip_widget());
    EXPECT_TRUE(avisos.isEmpty()) << avisos.join('\n').toStdString();
    // A sheet of bare declarations would swallow the appended tooltip rule without any warning.
    const qsizetype chave = folha.indexOf('{');
    // Position -1 means there is no rule at all and 0 means a block without a selector; both fail.
    // ASSERT leaves the whole test, so the rows after a failing one are not checked.
    ASSERT_GT(chave, 0);
    // A semicolon before the first brace betrays a declaration outside any rule: "color: red;
    // QToolTip {" fails here, "QLabel {" passes.
    EXPECT_FALSE(folha.left(chave).contains(';')) << folha.toStdString();
  }
}

TEST(theme_constants, folhas_de_lista_e_label_com_tooltip_terminam_na_regra) {
  // Both sides are trimmed, so blank space or a newline after the last brace does not matter, only
  // the text of the rule.
  for (const QString& folha : {estilo_treeview(), estilo_label_tooltip()})
    EXPECT_TRUE(folha.trimmed().endsWith(estilo_tooltip_widget().trimmed()));
  // The tooltip rule has to stay on a single line; newlines around it are tolerated.
  EXPECT_FALSE(estilo_tooltip_widget().trimmed().contains('\n'));
}

TEST(theme_constants, padding_de_hover_reduz_cada_valor_em_um) {
  // Lists of one, two or four px values lose one pixel each and stop at 0, so "4px 3px 2px 1px"
  // becomes "3px 2px 1px 0px". Three values, or a word such as auto, make the text come back
  // unchanged. Extra spaces collapse to one, and an empty text stays empty.
  const struct {
    const char* entrada;
    const char* esperado;
  } casos[] = {
      {"6px 25px", "5px 24px"},     {"8px 30px", "7px 29px"},       {"10px 40px", "9px 39px"},
      {"0px 0px", "0px 0px"},       {"4px 3px 2px 1px", "3px 2px 1px 0px"},
      {"0px", "0px"},               {"1px 2px 3px", "1px 2px 3px"}, {"6px auto", "6px auto"},
      {"  6px   25px ", "5px 24px"}, {"", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(reduzir_padding_hover(QString::fromLatin1(c.entrada)), QString::fromLatin1(c.esperado));
  }
}

TEST(theme_constants, paddings_e_fontes_dos_botoes_por_tamanho) {
  // The hover padding is written out for each row because it is not always the normal padding less
  // one: the medium stop button goes from 6px 25px to 5px 19px. An unknown size name such as
  // "enorme" gets the values of the normal size.
  const struct {
    const char* nome;
    QString folha;
    const char* padding;
    const char* hover;
    const char* fonte;
  } casos[] = {
      {"azul normal", estilo_botao_azul(), "padding: 6px 25px", "padding: 5px 24px", "10pt"},
      {"azul medio", estilo_botao_azul("medio"), "padding: 8px 30px", "padding: 7px 29px", "11pt"},
      {"azul grande", estilo_botao_azul("grande"), "padding: 10px 40px", "padding: 9px 39px", "11pt"},
      {"azul desconhecido", estilo_botao_azul("enorme"), "padding: 6px 25px", "padding: 5px 24px", "10pt"},
      {"cinza medio", estilo_botao_azul_disabled("medio"), "padding: 8px 30px", "padding: 7px 29px", "11pt"},
      {"parar medio", estilo_botao_interromper("medio"), "padding: 6px 25px", "padding: 5px 19px", "10pt"},
      {"parar grande", estilo_botao_interromper("grande"), "padding: 10px 40px", "padding: 9px 39px", "11pt"},
      {"secundario", estilo_botao_secundario(), "padding: 6px 12px", "padding: 5px 11px", "10pt"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The blank and brace in the search text keep it from matching "QPushButton:hover {" or
    // another state.
    const qsizetype normal = c.folha.indexOf(QLatin1String("QPushButton {"));
    const qsizetype hover = c.folha.indexOf(QLatin1String("QPushButton:hover"));
    // The slices below need both rules, with the normal one first. A missing rule gives -1 and
    // stops the test before mid() is called with a wrong length.
    ASSERT_GE(normal, 0);
    ASSERT_GT(hover, normal);
    // Takes everything from the normal selector up to the hover selector, so a padding found only
    // in the hover rule cannot satisfy the check of the normal one.
    const QString regra_normal = c.folha.mid(normal, hover - normal);
    // Ends at the first closing brace after the hover selector, which keeps later rules such as
    // pressed or disabled out of the comparison.
    const QString regra_hover = c.folha.mid(hover, c.folha.indexOf('}', hover) - hover);
    EXPECT_TRUE(regra_normal.contains(QLatin1String(c.padding))) << regra_normal.toStdString();
    EXPECT_TRUE(regra_normal.contains(QLatin1String("font-size: ") + QLatin1String(c.fonte)));
    EXPECT_TRUE(regra_hover.contains(QLatin1String(c.hover))) << regra_hover.toStdString();
  }
  // The red button and the negative dialog button must be the very text of the stop button in its
  // default size, so a change to one has to reach all three.
  EXPECT_EQ(estilo_botao_vermelho(), estilo_botao_interromper());
  EXPECT_EQ(estilo_botao_dialogo_negativo(), estilo_botao_interromper());
}

TEST(theme_constants, largura_minima_do_combo_dada_vence_a_padrao) {
  const QString sem = estilo_combo_base();
  // The default sheet sets the width exactly once, which makes the second min-width below
  // attributable to the argument.
  EXPECT_EQ(sem.count(QLatin1String("min-width")), 1);
  const QString com = estilo_combo_base("9pt", QStringLiteral("230px"));
  // When a property is declared twice at equal weight, the later declaration wins. The given 230px
  // must therefore come after the default 80px.
  EXPECT_LT(com.indexOf(QLatin1String("min-width: 80px")), com.indexOf(QLatin1String("min-width: 230px")));

  QComboBox combo;
  combo.addItem(QStringLiteral("a"));
  combo.setStyleSheet(com);
  combo.ensurePolished();
  // The hint may exceed 230 because padding, border and arrow can add to the content width, so
  // only the lower bound is checked.
  EXPECT_GE(combo.sizeHint().width(), 230);
}

TEST(theme_constants, botoes_pintam_as_cores_do_tema) {
  // A single blank as text keeps glyphs away from the sampled pixels; the other buttons here do
  // the same.
  QPushButton azul(QStringLiteral(" "));
  azul.setStyleSheet(estilo_botao_azul());
  // At 160 by 40 the sampled pixel 80, 20 lies in the centre of the button.
  azul.resize(160, 40);
  // The middle stop of the gradient is the navy of the palette.
  EXPECT_TRUE(perto(pixel(azul.grab().toImage(), 80, 20), QColor(COLOR_NAV_DARK), 14));

  QPushButton positivo(QStringLiteral(" "));
  positivo.setStyleSheet(estilo_botao_dialogo_positivo());
  positivo.resize(160, 40);
  EXPECT_TRUE(perto(pixel(positivo.grab().toImage(), 1, 20), QColor("#c4e0ff")));

  QPushButton desligado(QStringLiteral(" "));
  // This exercises the disabled state inside the ordinary blue sheet, not the separate sheet from
  // estilo_botao_azul_disabled.
  desligado.setEnabled(false);
  desligado.setStyleSheet(estilo_botao_azul());
  desligado.resize(160, 40);
  EXPECT_TRUE(perto(pixel(desligado.grab().toImage(), 80, 20), QColor("#999999"), 2));
}

TEST(theme_constants, folhas_de_moldura_nao_restilizam_os_filhos) {
  // A frame's sheet that reached its child labels and views would draw the sunken border around
  // each of them as well.
  QFrame moldura;
  moldura.setStyleSheet(estilo_frame_treeview_profundidade());
  auto* layout = new QVBoxLayout(&moldura);
  // The margin moves the label well away from the frame's own border, so a border found at the
  // label's edge could only be its own.
  layout->setContentsMargins(20, 20, 20, 20);
  auto* label = new QLabel(QStringLiteral(" "));
  layout->addWidget(label);
  moldura.resize(200, 100);
  // Showing the frame activates the layout; before that the label has no final geometry to read
  // below.
  moldura.show();
  const QImage im = moldura.grab().toImage();
  // A sunken border is dark on the left and light on the right. Columns 0 and 199 are the
  // outermost ones of the 200 pixel wide frame.
  EXPECT_TRUE(perto(pixel(im, 0, 50), QColor(COLOR_BORDER_DARKER), 2));
  EXPECT_TRUE(perto(pixel(im, 199, 50), QColor(COLOR_BORDER_LIGHT), 2));
  // The sample lies on the label's left edge, five pixels below its top. A leaked border would
  // show its dark side there instead of the panel colour.
  const QPoint canto = label->geometry().topLeft();
  EXPECT_TRUE(perto(pixel(im, canto.x(), canto.y() + 5), QColor(COLOR_BG_PANEL), 2));
}

TEST(theme_constants, fundo_das_telas_pinta_em_subclasse_de_qwidget) {
  // Without Q_OBJECT the subclass keeps the meta-object of QWidget, so the parent's .QWidget rule
  // matches it as well. Its own sheet has to win over that rule.
  struct Tela : QWidget {};
  QWidget pai;
  pai.setStyleSheet(QStringLiteral(".QWidget { background-color: #ff0000; }"));
  auto* tela = new Tela;
  // The parent now owns the screen and deletes it, so the test must not.
  tela->setParent(&pai);
  tela->setStyleSheet(estilo_background_main());
  // The child covers 10 to 59 in both directions, so the pixel 30, 30 lies inside it. Red there
  // would mean that its own background was not painted.
  tela->setGeometry(10, 10, 50, 50);
  pai.resize(100, 100);
  pai.show();
  const QImage im = pai.grab().toImage();
  EXPECT_TRUE(perto(pixel(im, 30, 30), QColor(COLOR_BG_MAIN), 2));
}

TEST(theme_constants, seta_do_combo_e_um_triangulo) {
  QComboBox combo;
  combo.addItem(QStringLiteral(" "));
  combo.setStyleSheet(estilo_combo_base());
  combo.resize(160, 34);
  const QImage im = combo.grab().toImage();
  // Rows of muted pixels in the right part, top to bottom: a triangle narrows downwards.
  QList<int> linhas;
  for (int y = 0; y < im.height(); ++y) {
    int n = 0;
    // Only the last 40 columns are scanned, which limits the count to the side where the arrow is
    // drawn.
    for (int x = im.width() - 40; x < im.width(); ++x)
      if (perto(im.pixelColor(x, y), QColor(COLOR_TEXT_MUTED), 30)) ++n;
    // Rows without a muted pixel are left out, so the list holds the arrow's rows from top to
    // bottom. Counts such as 7, 5, 3, 1 pass, while a solid rectangle gives equal first and last
    // counts and fails.
    if (n > 0) linhas << n;
  }
  // Must stay an ASSERT: first() and last() may not be called on an empty list.
  ASSERT_GE(linhas.size(), 3);
  EXPECT_GT(linhas.first(), linhas.last());
}

TEST(theme_constants, extensoes_de_midia_sao_distintas_e_minusculas) {
  for (const QStringList* lista : {&EXT_IMAGENS, &EXT_VIDEOS}) {
    // The exact count is pinned, so adding or removing an extension means changing this number
    // too.
    EXPECT_EQ(lista->size(), 21);
    // A set drops duplicates, so equal sizes prove that no extension is listed twice.
    EXPECT_EQ(QSet<QString>(lista->begin(), lista->end()).size(), lista->size());
    for (const QString& ext : *lista) {
      EXPECT_TRUE(ext.startsWith('.')) << ext.toStdString();
      EXPECT_EQ(ext, ext.toLower());
    }
  }
  // The two lists may not overlap, or an extension would count as both image and video.
  for (const QString& ext : EXT_IMAGENS) EXPECT_FALSE(EXT_VIDEOS.contains(ext)) << ext.toStdString();
}
