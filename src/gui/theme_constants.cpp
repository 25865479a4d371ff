// Style-sheet builders of the program's theme. Every text is built from the constants on each call.
#include "gui/theme_constants.h"

#include <algorithm>

namespace theme_constants {

namespace {

// The single quotes are part of the value because the family name contains a space. The text goes
// into the sheets exactly as it stands here.
const QString FONTE = QStringLiteral("'Segoe UI'");

// Both values belong to one button size and go into the sheet as text, so they must carry their
// units. The struct is filled by position and both fields are QString, so swapping the two in a
// return statement would still compile.
struct MedidaBotao {
  // Written as style-sheet padding. reduzir_padding_hover can derive a hover value from it only
  // when it has two or four whole pixel numbers.
  QString padding;
  QString font_size;
};

// The comparison is exact and case-sensitive. Any text other than "medio" or "grande", the empty
// string included, gets the normal measures, so a misspelt size raises no error.
MedidaBotao medida_botao_azul(const QString& tamanho) {
  if (tamanho == QLatin1String("medio")) return {BUTTON_AZUL_PADDING_MEDIO, BUTTON_AZUL_FONT_SIZE_MEDIO};
  if (tamanho == QLatin1String("grande"))
    return {BUTTON_AZUL_PADDING_GRANDE, BUTTON_AZUL_FONT_SIZE_GRANDE};
  return {BUTTON_AZUL_PADDING_NORMAL, BUTTON_AZUL_FONT_SIZE_NORMAL};
}

// Vertical linear gradient from top (stop 0) to bottom (stop 1).
QString gradiente(const QString& paradas) {
  // paradas is a comma-separated list of stops without a trailing comma, with its colours already
  // filled in. A %N left in it would be taken for a placeholder by a later arg call on the sheet
  // it is inserted into.
  return QStringLiteral("qlineargradient(x1:0, y1:0, x2:0, y2:1, %1)").arg(paradas);
}

// Radial gradient lit from the upper left.
QString gradiente_radial(const QString& paradas) {
  // Centre and focus sit at 30% of the width and height. The farthest corner is sqrt(0.7² + 0.7²),
  // about 0.99, away, so with radius 1.0 the last stop's colour is reached just at the lower
  // right.
  return QStringLiteral("qradialgradient(cx:0.3, cy:0.3, radius:1.0, fx:0.3, fy:0.3, %1)").arg(paradas);
}

// The one body shared by every blue push button; only paddings and fonts vary.
QString botao_azul(const QString& padding, const QString& padding_hover, const QString& font_size,
                   const QString& font_weight, const QString& font_family) {
  // The values go in through two arg calls. The first has nine and fills %1 to %9; the second
  // fills the lowest numbers still left, %10 to %13, so a value added to the first call shifts all
  // those after it. The order of the rules matters too: a pressed button is normally also hovered,
  // both selectors weigh the same, and the later one wins.
  return QStringLiteral(
             "QPushButton {"
             " color: %1; font-weight: %2; font-family: %3; font-size: %4;"
             " border: %5 solid #3d6a8a; border-radius: %6; padding: %7;"
             " background: %8; }\n"
             "QPushButton:hover {"
             " background: %9; border: 3px solid %10; padding: %11; }\n"
             "QPushButton:pressed {"
             " background: %12; border: 2px solid %13; }\n"
             "QPushButton:disabled {"
             " background: #999999; border-color: #999999; color: #cccccc; }\n")
      .arg(COLOR_WHITE, font_weight, font_family, font_size, BUTTON_BORDER_WIDTH, BUTTON_BORDER_RADIUS,
           padding,
           gradiente(QStringLiteral("stop:0 #4d7a9a, stop:0.2 #3d6a8a, stop:0.5 %1, stop:0.8 #0f1e2e, "
                                    "stop:1.0 #050a10")
                         .arg(COLOR_NAV_DARK)),
           gradiente(QStringLiteral("stop:0 #79b8d8, stop:0.2 #68a8c8, stop:0.5 #4f87a9, stop:0.8 #35627f, "
                                    "stop:1.0 #21445c")))
      .arg(COLOR_INFO_CYAN, padding_hover,
           gradiente(QStringLiteral("stop:0 #0a1520, stop:0.3 #0f1e2e, stop:0.7 #152a3e, stop:1.0 %1")
                         .arg(COLOR_NAV_DARK)),
           COLOR_NAV_DARK);
}

// The one body shared by every red push button.
QString botao_vermelho(const QString& padding, const QString& padding_hover, const QString& font_size,
                       const QString& font_weight, const QString& font_family) {
  // Follows the blue body, but the resting border colour is a parameter here, so radius, padding
  // and background move to %7, %8 and %9. The first arg call again fills nine places and the
  // second %10 to %13. The pressed gradient runs the resting stops in reverse, #991b1b to #f87171
  // instead of #f87171 to #991b1b, which makes the button look pushed in.
  return QStringLiteral(
             "QPushButton {"
             " color: %1; font-weight: %2; font-family: %3; font-size: %4; text-align: center;"
             " border: %5 solid %6; border-radius: %7; padding: %8;"
             " background: %9; }\n"
             "QPushButton:hover {"
             " background: %10; border: 3px solid #ff5f7a; padding: %11; }\n"
             "QPushButton:pressed {"
             " background: %12; border: 2px solid %13; }\n"
             "QPushButton:disabled {"
             " background: #999999; border-color: #999999; color: #cccccc; }\n")
      .arg(COLOR_WHITE, font_weight, font_family, font_size, BUTTON_BORDER_WIDTH, COLOR_ACCENT_RED_ALERT,
           BUTTON_BORDER_RADIUS, padding,
           gradiente_radial(QStringLiteral("stop:0 #f87171, stop:0.5 %1, stop:1.0 #991b1b")
                                .arg(COLOR_ACCENT_RED_ALERT)))
      .arg(gradiente_radial(QStringLiteral("stop:0 #ffd4d4, stop:0.3 #ff9a9a, stop:0.6 #ef5f5f, "
                                           "stop:1.0 #b91c1c")),
           padding_hover,
           gradiente_radial(QStringLiteral("stop:0 #991b1b, stop:0.5 %1, stop:1.0 #f87171")
                                .arg(COLOR_ACCENT_RED_ALERT)),
           COLOR_ACCENT_RED_ALERT);
}

// Check box or radio button body; raio_indicador empty for square indicators.
QString botao_marcavel(const QString& classe, const QString& raio_indicador) {
  // The fragment carries its own leading space and closing semicolon, so it can follow another
  // declaration directly or vanish when empty. For "7px" it is " border-radius: 7px;".
  const QString raio = raio_indicador.isEmpty()
                           ? QString()
                           : QStringLiteral(" border-radius: %1;").arg(raio_indicador);
  // %1 is the widget class and recurs in every selector, so one body serves both kinds of control.
  // The radius fragment must be passed even when empty: without it the next value would land in %6
  // and the hover colours would move up by one.
  return QStringLiteral(
             "%1 { color: %2; font-size: %3; border: none; background: transparent; }\n"
             "%1::indicator { width: 13px; height: 13px; border: 1px solid %4; background-color: %5;%6 }\n"
             "%1::indicator:checked { background-color: #0078D4;%6 }\n"
             "%1::indicator:unchecked:hover { border: 1px solid %7; background-color: %8;%6 }\n"
             "%1::indicator:checked:hover { background-color: #4da3ff;%6 }\n")
      .arg(classe, COLOR_TEXT_MAIN, FONT_SIZE_OPCAO_TAREFA, COLOR_BORDER_DARK, COLOR_WHITE, raio,
           COLOR_INFO_CYAN, COLOR_BORDER_MEDIUM);
}

// The tooltip rule, one declaration per line (application sheet) or all on one line (widgets).
QString regra_tooltip(bool uma_linha) {
  // Each declaration must be separated by exactly "; ", because the multi-line form below splits
  // on that text.
  const QString corpo = QStringLiteral("color: %1; background-color: #e8edf2; border: 1px solid #b0bec8;"
                                       " padding: 4px 6px; font-size: 11px;")
                            .arg(COLOR_NAV_DARK);
  // The widget form stays on one line and has no line break at its end; estilo_tooltip_widget puts
  // one in front instead.
  if (uma_linha) return QStringLiteral("QToolTip { %1 }").arg(corpo);
  // Splitting on "; " gives five parts, and joining them with a semicolon, a line break and four
  // spaces puts each declaration on its own line. The last part, "font-size: 11px;", has no space
  // after its semicolon, so it keeps it and needs none added.
  return QStringLiteral("QToolTip {\n    %1\n}\n").arg(corpo.split(QStringLiteral("; ")).join(QStringLiteral(";\n    ")));
}

// A muted 10pt label: informative text and the reject-folder instruction look alike.
QString label_muted() {
  // Shared by estilo_label_texto_muted and estilo_label_instrucao_refugo, so an edit here changes
  // both. To make them differ, give one of them its own text.
  return QStringLiteral("QLabel { color: %1; font-size: %2; border: none; background: transparent; }")
      .arg(COLOR_TEXT_MUTED, FONT_SIZE_INFORMATIVO);
}

// A dialog label in 'Segoe UI' on the dialog background.
QString label_dialogo(const QString& font_size, const QString& cor, const QString& extra) {
  // extra is appended straight after the background declaration, so it must start with a space and
  // end with a semicolon, as in " padding-bottom: 10px;". An empty string adds nothing.
  return QStringLiteral(
             "QLabel { font-family: %1; font-size: %2; font-weight: bold; color: %3;"
             " background-color: %4;%5 }")
      .arg(FONTE, font_size, cor, COLOR_DIALOG_BG, extra);
}

// borda is the whole value of the border property, such as "none" or "1px solid #f39c12", not just
// a colour. The four parameters are all QString, so their order at the call is the only thing that
// tells them apart.
QString chip(const QString& fundo, const QString& texto, const QString& borda, const QString& hover) {
  // Each rule names both QPushButton and QLabel, so a chip looks the same whichever of the two
  // widgets shows it. Hover replaces the background alone; text colour and border stay.
  return QStringLiteral(
             "QPushButton, QLabel { background-color: %1; color: %2; border: %3; border-radius: %4;"
             " padding: %5; font-size: %6; font-weight: %7; }\n"
             "QPushButton:hover, QLabel:hover { background-color: %8; }\n")
      .arg(fundo, texto, borda, EDITAR_CHIP_BORDER_RADIUS, EDITAR_CHIP_PADDING, EDITAR_CHIP_FONT_SIZE,
           EDITAR_CHIP_FONT_WEIGHT, hover);
}

// An empty weight leaves the font-weight declaration out altogether instead of writing one without
// a value, so the label keeps the weight it would have anyway.
QString label_preview(const QString& font_size, const QString& weight, const QString& cor) {
  const QString peso = weight.isEmpty() ? QString() : QStringLiteral(" font-weight: %1;").arg(weight);
  return QStringLiteral("QLabel { font-size: %1;%2 color: %3; background: transparent; }")
      .arg(font_size, peso, cor);
}

}  // namespace

// Arrows are triangles drawn with borders. Their clear sides are written rgba(255, 255, 255, 0):
// Qt draws the coloured edge as a plain rectangle when a neighbouring edge is exactly
// "transparent", and the triangle only when that edge has any other colour.

QString reduzir_padding_hover(const QString& padding) {
  // Works on a copy so that the early returns can hand back the caller's text untouched. "6px
  // 20px" becomes "6 20" here, then the parts 6 and 20, and finally "5px 19px".
  QString sem_unidade = padding;
  sem_unidade.remove(QStringLiteral("px"));
  // Empty parts are skipped so that a doubled space between two values does not count as a value
  // and spoil the size check.
  const QStringList partes = sem_unidade.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  // Only the two-value and four-value forms are reduced. A single value such as "0px" comes back
  // as it is.
  if (partes.size() != 2 && partes.size() != 4) return padding;
  QStringList reduzidas;
  for (const QString& parte : partes) {
    bool ok = false;
    const int valor = parte.toInt(&ok);
    // One part that is not a whole number, such as "1.5" or "1em", leaves the entire padding
    // unchanged; a half-reduced result is never returned.
    if (!ok) return padding;
    // Stops at zero, since a style sheet takes no negative padding: "0px 8px" gives "0px 7px". The
    // unit is written back because it was removed above.
    reduzidas << QStringLiteral("%1px").arg(std::max(0, valor - 1));
  }
  // The parts keep their order, so the result has the same two-value or four-value form as the
  // input.
  return reduzidas.join(QLatin1Char(' '));
}

// ---- buttons ----

QString estilo_botao_azul(const QString& tamanho) {
  // Looked up once so that the resting padding and the hover padding derived from it belong to the
  // same size.
  const MedidaBotao m = medida_botao_azul(tamanho);
  // The hover border is 3px wide. Taking 1 px of padding from each side makes up for it when the
  // resting border is 1 px thinner, so the button does not grow under the mouse.
  return botao_azul(m.padding, reduzir_padding_hover(m.padding), m.font_size, QStringLiteral("bold"), FONTE);
}

// The grey look hangs on the plain QPushButton selector, not on :disabled, so it shows on a button
// that is still enabled and can be clicked. It uses the same size names and measures as
// estilo_botao_azul, so a button can change between the two sheets without changing its padding or
// font size.
QString estilo_botao_azul_disabled(const QString& tamanho) {
  const MedidaBotao m = medida_botao_azul(tamanho);
  // There is no :pressed rule, so a button held down under the mouse keeps the hover look. The
  // first arg call fills %1 to %9, and the second the hover border colour and padding.
  return QStringLiteral(
             "QPushButton {"
             " color: %1; font-weight: bold; font-family: %2; font-size: %3;"
             " border: %4 solid %5; border-radius: %6; padding: %7; background: %8; }\n"
             "QPushButton:hover { background: %9; border: 3px solid %10; padding: %11; }\n")
      .arg(COLOR_BUTTON_DISABLED_FG, FONTE, m.font_size, BUTTON_BORDER_WIDTH, COLOR_BORDER_LIGHT,
           BUTTON_BORDER_RADIUS, m.padding,
           gradiente(QStringLiteral("stop:0 #f0f0e8, stop:0.5 %1, stop:1.0 #d0d0c5").arg(COLOR_BG_PANEL)),
           gradiente(QStringLiteral("stop:0 #e8e8e0, stop:0.5 %1, stop:1.0 #c8c8bd").arg(COLOR_BG_PANEL)))
      .arg(COLOR_BORDER_MEDIUM, reduzir_padding_hover(m.padding));
}

// Has one size, the normal blue one, and its own body because its gradients are radial and its
// resting border is #0078D4. Hover leaves the padding alone and sets a 2px border, so the 1 px
// reduction of the other blue buttons is not applied.
QString estilo_botao_azul_menu() {
  return QStringLiteral(
             "QPushButton {"
             " color: %1; font-weight: bold; text-align: center; font-family: %2; font-size: %3;"
             " padding: %4; border: %5 solid #0078D4; border-radius: %6; background: %7; }\n"
             "QPushButton:hover { background: %8; border: 2px solid %9; }\n"
             "QPushButton:pressed { background: %10; border: 2px solid %11; }\n")
      .arg(COLOR_WHITE, FONTE, BUTTON_AZUL_FONT_SIZE_NORMAL, BUTTON_AZUL_PADDING_NORMAL, BUTTON_BORDER_WIDTH,
           BUTTON_BORDER_RADIUS,
           gradiente_radial(QStringLiteral("stop:0 #3d6a8a, stop:0.5 %1, stop:1.0 #0f1e2e").arg(COLOR_NAV_DARK)),
           gradiente_radial(
               QStringLiteral("stop:0 #4a9b8a, stop:0.4 %1, stop:1.0 #1a3449").arg(COLOR_INFO_CYAN)),
           COLOR_INFO_CYAN)
      .arg(gradiente_radial(QStringLiteral("stop:0 #0f1e2e, stop:0.5 %1, stop:1.0 #3d6a8a").arg(COLOR_NAV_DARK)),
           COLOR_NAV_DARK);
}

// One rule without any state, so hover, pressed and disabled buttons all look like the resting
// one.
QString estilo_botao_azul_tutorial() {
  return QStringLiteral(
             "QPushButton {"
             " background-color: %1; color: %2; border: %3 solid %4; border-radius: %5; padding: %6;"
             " font-size: %7; font-weight: bold; font-family: %8; text-align: center; }\n")
      .arg(COLOR_ACCENT_BLUE_LIGHT, COLOR_NAV_DARK, BUTTON_BORDER_WIDTH, COLOR_ACCENT_RED, BUTTON_BORDER_RADIUS,
           BUTTON_TUTORIAL_PADDING, BUTTON_TUTORIAL_FONT_SIZE, FONTE);
}

// Only "grande" is told apart. Every other size, "medio" included, gets the normal measures,
// unlike in medida_botao_azul.
QString estilo_botao_interromper(const QString& tamanho) {
  // The hover paddings are fixed values rather than the blue button's 1 px rule.
  if (tamanho == QLatin1String("grande"))
    return botao_vermelho(BUTTON_AZUL_PADDING_GRANDE, QStringLiteral("9px 39px"), BUTTON_AZUL_FONT_SIZE_GRANDE,
                          QStringLiteral("bold"), FONTE);
  // Since the hover padding is written out, a change to BUTTON_AZUL_PADDING_NORMAL does not carry
  // over to it; the two must be edited together. The same goes for the large size above.
  return botao_vermelho(BUTTON_AZUL_PADDING_NORMAL, QStringLiteral("5px 19px"), BUTTON_AZUL_FONT_SIZE_NORMAL,
                        QStringLiteral("bold"), FONTE);
}

// Returns the stop button's sheet whole, as estilo_botao_dialogo_negativo does, so an edit to
// estilo_botao_interromper or to botao_vermelho shows in all of them.
QString estilo_botao_vermelho() { return estilo_botao_interromper(); }

// The hover padding is worked out from BUTTON_SECUNDARIO_PADDING on each call, so the two stay in
// step when the constant changes, as long as it keeps a form that reduzir_padding_hover can read.
QString estilo_botao_secundario() {
  // Five values are left for the second arg call, %10 to %14. The disabled rule sets background,
  // border colour and text colour, while the border width and padding still come from the resting
  // rule.
  return QStringLiteral(
             "QPushButton {"
             " color: %1; font-weight: bold; font-family: %2; font-size: %3;"
             " border: %4 solid %5; border-radius: %6; padding: %7; background: %8; }\n"
             "QPushButton:hover { background: %9; border: 3px solid %10; padding: %11; }\n"
             "QPushButton:disabled { background: %12; border-color: %13; color: %14; }\n")
      .arg(COLOR_BUTTON_SECOND_FG, FONTE, BUTTON_SECUNDARIO_FONT_SIZE, BUTTON_BORDER_WIDTH, COLOR_BORDER_DARK,
           BUTTON_BORDER_RADIUS, BUTTON_SECUNDARIO_PADDING,
           gradiente(QStringLiteral("stop:0 #f5f5f0, stop:0.5 %1, stop:1.0 #d0d0c5").arg(COLOR_BUTTON_SECOND_BG)),
           gradiente(QStringLiteral("stop:0 #e0e0d5, stop:0.5 #c8c8bd, stop:1.0 #b0b0a5")))
      .arg(COLOR_BORDER_MEDIUM, reduzir_padding_hover(BUTTON_SECUNDARIO_PADDING), COLOR_BUTTON_DISABLED_BG,
           COLOR_BORDER_LIGHT, COLOR_BUTTON_DISABLED_FG);
}

// Names QPushButton and QToolButton in every rule so that either class can serve as a header icon.
// The resting state draws no background or border, which leaves just the icon visible.
QString estilo_botao_icone_header() {
  // Qt style sheets honour opacity only on tooltips; the rule is kept for the disabled look
  // wherever it is supported, and the icon's own disabled mode greys it on Qt.
  return QStringLiteral(
             "QPushButton, QToolButton { background: transparent; border: none; border-radius: %1; }\n"
             "QPushButton:hover, QToolButton:hover { background-color: %2; }\n"
             "QPushButton:pressed, QToolButton:pressed { background-color: %3; }\n"
             "QPushButton:disabled, QToolButton:disabled { opacity: 0.4; }\n")
      .arg(BUTTON_BORDER_RADIUS, COLOR_DIALOG_BUTTON_BG_HOVER, COLOR_BUTTON_PRIMARY_BG_HOVER);
}

// A disabled button also keeps its grey border colour, because :disabled is more specific than the
// added rule; it takes only the 3px width from it.
QString estilo_botao_dialogo_positivo() {
  // The plain rule after the blue button's changes only the resting border: hover and pressed
  // are more specific and keep theirs.
  return estilo_botao_azul() + QStringLiteral("QPushButton { border: 3px solid #c4e0ff; }\n");
}

QString estilo_botao_dialogo_negativo() { return estilo_botao_interromper(); }

// ---- tooltips ----

QString estilo_tooltip() { return regra_tooltip(false); }

// The leading line break lets callers append this to a sheet whose last rule does not end with
// one, as estilo_treeview and estilo_label_tooltip do.
QString estilo_tooltip_widget() { return QLatin1Char('\n') + regra_tooltip(true); }

// For a label that sets its own sheet and also shows a tooltip: Qt styles a tooltip with the sheet
// of the widget it belongs to, so both rules travel together.
QString estilo_label_tooltip() {
  return QStringLiteral("QLabel { color: %1; background: transparent; border: none; }").arg(COLOR_TEXT_MAIN) +
         estilo_tooltip_widget();
}

// ---- labels, titles, cards and frames ----

QString estilo_header_titulo() {
  // qproperty-alignment writes the label's alignment property when the sheet is applied, so the
  // text is centred without a setAlignment call, and an alignment set earlier in code is replaced.
  return QStringLiteral(
             "QLabel { color: %1; font-size: %2; font-weight: bold; line-height: 1; margin: 0px;"
             " padding: 0px; border: none; background: transparent; qproperty-alignment: AlignCenter; }")
      .arg(COLOR_TEXT_MAIN, FONT_SIZE_TITULO);
}

QString estilo_header_subtitulo() {
  return QStringLiteral(
             "QLabel { color: %1; font-size: %2; line-height: 1; margin: 0px; padding: 0px; border: none;"
             " background: transparent; }")
      .arg(COLOR_TEXT_MUTED, FONT_SIZE_INFORMATIVO);
}

// The line is a plain filled widget with no border. Its thickness is not given here, so it has to
// come from the widget's size.
QString estilo_linha_decorativa() {
  return QStringLiteral("QWidget { background-color: %1; border: none; }").arg(COLOR_ACCENT_RED);
}

// The leading dot matches objects whose class is exactly QFrame. Without it the rule would also
// reach subclasses, and QLabel is one, so labels inside the card would take on the frame's look.
QString estilo_card_externo() { return QStringLiteral(".QFrame { background: transparent; border: none; }"); }

// Uses the same exact-class selector as the outer card, so the card colour is painted on the frame
// and not again on each label within it.
QString estilo_card_interno() {
  return QStringLiteral(".QFrame { background-color: %1; border: none; }").arg(COLOR_BG_CARD);
}

QString estilo_titulo_card() {
  return QStringLiteral(
             "QLabel { color: %1; font-size: %2; font-weight: bold; padding-bottom: 0px; border: none;"
             " background: transparent; }")
      .arg(COLOR_TEXT_MAIN, FONT_SIZE_SUBTITULO);
}

QString estilo_label_secao_card() {
  return QStringLiteral("QLabel { color: %1; font-size: %2; font-weight: bold; background: transparent; }")
      .arg(COLOR_TEXT_MAIN, FONT_SIZE_DESTAQUE);
}

QString estilo_label_texto_muted() { return label_muted(); }

QString estilo_label_instrucao_refugo() { return label_muted(); }

// Hover changes the two colours alone. Border, radius and padding stay, so the label keeps its
// size while the mouse passes over it.
QString estilo_label_caminho_refugo() {
  return QStringLiteral(
             "QLabel { color: %1; font-size: %2; font-weight: bold; background-color: #dbeafe;"
             " border: 1px solid #93c5fd; border-radius: 6px; padding: 5px 12px; }\n"
             "QLabel:hover { background-color: #bfdbfe; color: %3; }\n")
      .arg(COLOR_NAV_DARK, FONT_SIZE_OPCAO_TAREFA, COLOR_BUTTON_PRIMARY_BG_HOVER);
}

// Limited to exact QWidget and QFrame objects. A plain QWidget selector would match every widget
// below the container and strip buttons and fields of their borders and backgrounds.
QString estilo_container_transparente() {
  return QStringLiteral(".QWidget, .QFrame { border: none; background: transparent; }");
}

// This selector has no dot, so the colour reaches every widget below the one that gets the sheet.
// A child that should look different needs a rule of its own.
QString estilo_background_main() {
  return QStringLiteral("QWidget { background-color: %1; }").arg(COLOR_BG_MAIN);
}

// As with the main background, the colour is inherited by everything inside the menu, so its
// buttons and titles need their own sheets to stand out.
QString estilo_menu_lateral() {
  return QStringLiteral("QWidget { background-color: %1; }").arg(COLOR_NAV_DARK_LIGHT);
}

QString estilo_menu_titulo() {
  return QStringLiteral("QLabel { color: %1; font-size: %2; font-weight: bold; padding: 10px; }")
      .arg(COLOR_WHITE, FONT_SIZE_SUBTITULO);
}

// The fourth number is the alpha on a scale of 0 to 255: 170 / 255 is about two thirds opaque, so
// what lies behind the notice stays faintly visible.
QString estilo_aviso_popup() {
  return QStringLiteral(
             "QLabel { background-color: rgba(10, 20, 40, 170); color: %1; font-size: %2; font-weight: bold;"
             " border-radius: 14px; padding: 18px 36px; }")
      .arg(COLOR_WHITE, FONT_SIZE_SUBTITULO);
}

// ---- lists, tabs, menus and inputs ----

QString estilo_treeview() {
  // arg applies to the literal alone, since the member call binds before the plus, so the tooltip
  // text is added untouched. %3 serves as both the selection colour and the border of a hovered
  // empty check box, and the header lines share TABS_BORDA with the tabs, so changing either
  // constant affects more than one place.
  return QStringLiteral(
             "QTreeView, QTreeWidget { background-color: #f2f6fa; border: none; font-size: 10pt; color: %1; }\n"
             "QHeaderView::section { background-color: #b5bec9; color: %1; font-size: 10pt; font-weight: bold;"
             " padding: 6px 8px 6px 8px; border: none; border-right: 1px solid %2; border-bottom: 1px solid %2; }\n"
             "QHeaderView::section:last { border-right: none; }\n"
             "QHeaderView::up-arrow, QHeaderView::down-arrow { width: 10px; height: 10px; }\n"
             "QTreeView::item:selected, QTreeWidget::item:selected { background-color: %3; color: %1; }\n"
             "QTreeView::indicator, QTreeWidget::indicator { width: 13px; height: 13px; border: 1px solid %4;"
             " background-color: %5; border-radius: 2px; }\n"
             "QTreeView::indicator:checked, QTreeWidget::indicator:checked { background-color: #0078D4; }\n"
             "QTreeView::indicator:unchecked:hover, QTreeWidget::indicator:unchecked:hover {"
             " border: 1px solid %3; background-color: %6; }\n"
             "QTreeView::indicator:checked:hover, QTreeWidget::indicator:checked:hover {"
             " background-color: #4da3ff; }")
             .arg(COLOR_TEXT_MAIN, TABS_BORDA, COLOR_INFO_CYAN, COLOR_BORDER_DARK, COLOR_WHITE,
                  COLOR_BORDER_MEDIUM) +
         estilo_tooltip_widget();
}

// Darker edges at the top and left and lighter ones at the right and bottom read as light from the
// upper left falling into a hollow, so the list looks sunken. Swapping the two colours would make
// it look raised.
QString estilo_frame_treeview_profundidade() {
  return QStringLiteral(
             ".QFrame { background-color: %1; border-top: 2px solid %2; border-left: 2px solid %2;"
             " border-right: 2px solid %3; border-bottom: 2px solid %3; border-radius: 3px; }")
      .arg(COLOR_BG_PANEL, COLOR_BORDER_DARKER, COLOR_BORDER_LIGHT);
}

QString estilo_tabs_visualizacao_tv_desktop() {
  // Tabs that are not selected get 2px of top margin, so the selected one stands slightly taller.
  // TABS_MIN_LARGURA is a number and gets its "px" from the template, while TABS_PADDING is text
  // with its units included.
  return QStringLiteral(
             "QTabWidget::pane { border: none; background: transparent; }\n"
             "QTabBar::tab { background-color: %1; color: %2; border: 1px solid %3; border-bottom: none;"
             " padding: %4; font-weight: bold; min-width: %5px; }\n"
             "QTabBar::tab:selected { background-color: #b5bec9; color: #0f2f4f; }\n"
             "QTabBar::tab:!selected { margin-top: 2px; }\n")
      .arg(TABS_COR_NORMAL, TABS_TEXTO_NORMAL, TABS_BORDA, TABS_PADDING, QString::number(TABS_MIN_LARGURA));
}

QString estilo_tabs_painel_direito() {
  // The pane border uses the same dark and light edges as estilo_frame_treeview_profundidade, so
  // both areas look equally sunken. The pages of a QTabWidget are children of its inner
  // QStackedWidget; the child selectors clear margins on the pages themselves and not on the
  // widgets inside them.
  return QStringLiteral(
             "QTabWidget::pane { border-top: 2px solid %1; border-left: 2px solid %1;"
             " border-right: 2px solid %2; border-bottom: 2px solid %2; border-radius: 3px;"
             " background: transparent; padding: 0px; margin: 0px; }\n"
             "QTabWidget > QStackedWidget > QWidget { margin: 0px; padding: 0px; }\n"
             "QTabBar::tab { background-color: %3; color: %4; border: 1px solid %5; border-bottom: none;"
             " padding: %6; font-weight: bold; min-width: %7px; }\n"
             "QTabBar::tab:selected { background-color: %8; color: %9; }\n"
             "QTabBar::tab:!selected { margin-top: 2px; }\n")
      .arg(COLOR_BORDER_DARKER, COLOR_BORDER_LIGHT, TABS_COR_NORMAL, TABS_TEXTO_NORMAL, TABS_BORDA, TABS_PADDING,
           QString::number(TABS_MIN_LARGURA), TABS_COR_SELECIONADA, TABS_TEXTO_SELECIONADA);
}

// The highlighted entry changes both background and text colour, because the light highlight would
// leave the menu's white text hard to read.
QString estilo_menu_dropdown() {
  return QStringLiteral(
             "QMenu { background-color: %1; color: %2; border: 1px solid %3; font-family: %4;"
             " font-size: 11pt; font-weight: bold; padding: 4px; }\n"
             "QMenu::item { padding: 8px 20px; background-color: transparent; }\n"
             "QMenu::item:selected { background-color: %5; color: %6; }\n")
      .arg(COLOR_NAV_DARK, COLOR_WHITE, COLOR_BORDER_MENU, FONTE, COLOR_ACCENT_BLUE_LIGHT, COLOR_TEXT_MAIN);
}

// An empty radius gives square indicators; everything else is shared with the radio button.
QString estilo_checkbox_azul() { return botao_marcavel(QStringLiteral("QCheckBox"), QString()); }

// The indicator is 13px plus a 1px border on each side, 15px in all, so a 7px radius is just under
// half of it and draws a near circle. A larger indicator needs a larger radius.
QString estilo_radio() { return botao_marcavel(QStringLiteral("QRadioButton"), QStringLiteral("7px")); }

QString estilo_lineedit_nome_personalizado() {
  return QStringLiteral(
             "QLineEdit { border: 1px solid %1; border-radius: 2px; padding: 4px 8px; font-size: 9pt;"
             " font-family: %2; background-color: %3; color: %4; }\n"
             "QLineEdit:focus { border: 2px solid %4; }\n")
      .arg(COLOR_BORDER_LIGHT, FONTE, COLOR_WHITE, COLOR_NAV_DARK);
}

// min_width goes in as written, so it must be a complete length with its unit. "120px" gives
// "min-width: 80px;" followed by "min-width: 120px;", and the later one applies; with no value the
// 80px default stands.
QString estilo_combo_base(const QString& font_size, const std::optional<QString>& min_width) {
  // A given minimum width follows the default one so that it wins.
  const QString largura_extra =
      min_width ? QStringLiteral("\n    min-width: %1;").arg(*min_width) : QString();
  // The arrow has no size of its own: two clear 4px side borders and a coloured 6px top border
  // make a triangle 8px wide and 6px high that points down. The drop-down list is a separate view,
  // so its colours are set again in the last rule.
  return QStringLiteral(
             "QComboBox {\n    border: 1px solid %1;\n    border-radius: 3px;\n    padding: 4px 8px;\n"
             "    height: 25px;\n    min-width: 80px;%2\n    font-size: %3;\n    background-color: %4;\n"
             "    color: %5;\n}\n"
             "QComboBox::drop-down { border: none; }\n"
             "QComboBox::down-arrow { width: 0px; height: 0px; border-left: 4px solid rgba(255, 255, 255, 0);"
             " border-right: 4px solid rgba(255, 255, 255, 0); border-top: 6px solid %6; }\n"
             "QComboBox QAbstractItemView { background-color: %4; color: %5; }\n")
      .arg(COLOR_BORDER_LIGHT, largura_extra, font_size, COLOR_WHITE, COLOR_TEXT_MAIN, COLOR_TEXT_MUTED);
}

QString estilo_scrollbar() {
  // The 18px margins at both ends leave room for the 17px arrow buttons, which subcontrol-origin:
  // margin places inside them; without the margins the handle would run under the buttons. The
  // horizontal half repeats the vertical one with the axes swapped, so edit them in pairs. Each
  // arrow points away from its coloured border: a coloured bottom border gives the up arrow, a
  // coloured right border the left arrow. The 30px minimum keeps the handle large enough to grab
  // in long content.
  return QStringLiteral(
             "QScrollBar:vertical { border: none; background: %1; width: 16px; margin: 18px 0px 18px 0px; }\n"
             "QScrollBar::handle:vertical { background: %2; min-height: 30px; border-radius: 3px;"
             " margin: 2px 3px; }\n"
             "QScrollBar::handle:vertical:hover { background: %3; }\n"
             "QScrollBar::sub-line:vertical { border: 1px solid %4; background: %1; height: 17px;"
             " subcontrol-position: top; subcontrol-origin: margin; }\n"
             "QScrollBar::add-line:vertical { border: 1px solid %4; background: %1; height: 17px;"
             " subcontrol-position: bottom; subcontrol-origin: margin; }\n"
             "QScrollBar::sub-line:vertical:hover, QScrollBar::add-line:vertical:hover { background: %4; }\n"
             "QScrollBar::up-arrow:vertical { width: 0px; height: 0px; border-left: 4px solid rgba(255, 255, 255, 0);"
             " border-right: 4px solid rgba(255, 255, 255, 0); border-bottom: 7px solid %2; }\n"
             "QScrollBar::down-arrow:vertical { width: 0px; height: 0px; border-left: 4px solid rgba(255, 255, 255, 0);"
             " border-right: 4px solid rgba(255, 255, 255, 0); border-top: 7px solid %2; }\n"
             "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }\n"
             "QScrollBar:horizontal { border: none; background: %1; height: 16px; margin: 0px 18px 0px 18px; }\n"
             "QScrollBar::handle:horizontal { background: %2; min-width: 30px; border-radius: 3px;"
             " margin: 3px 2px; }\n"
             "QScrollBar::handle:horizontal:hover { background: %3; }\n"
             "QScrollBar::sub-line:horizontal { border: 1px solid %4; background: %1; width: 17px;"
             " subcontrol-position: left; subcontrol-origin: margin; }\n"
             "QScrollBar::add-line:horizontal { border: 1px solid %4; background: %1; width: 17px;"
             " subcontrol-position: right; subcontrol-origin: margin; }\n"
             "QScrollBar::sub-line:horizontal:hover, QScrollBar::add-line:horizontal:hover { background: %4; }\n"
             "QScrollBar::left-arrow:horizontal { width: 0px; height: 0px; border-top: 4px solid rgba(255, 255, 255, 0);"
             " border-bottom: 4px solid rgba(255, 255, 255, 0); border-right: 7px solid %2; }\n"
             "QScrollBar::right-arrow:horizontal { width: 0px; height: 0px; border-top: 4px solid rgba(255, 255, 255, 0);"
             " border-bottom: 4px solid rgba(255, 255, 255, 0); border-left: 7px solid %2; }\n"
             "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }\n")
      .arg(COLOR_BG_PANEL, COLOR_NAV_DARK, COLOR_BUTTON_PRIMARY_BG_HOVER, COLOR_BORDER_DARK);
}

QString estilo_progressbar() {
  // The filled part has a 2px radius because it lies inside the 1px border of a bar rounded by
  // 3px: 3 - 1 = 2 keeps the two curves parallel.
  return QStringLiteral(
             "QProgressBar { border: 1px solid %1; border-radius: 3px; background-color: #4a6b8a; color: %2;"
             " font-weight: bold; font-size: 9pt; text-align: center; }\n"
             "QProgressBar::chunk { background-color: %3; border-radius: 2px; }\n")
      .arg(COLOR_BORDER_DARK, COLOR_WHITE, COLOR_NAV_DARK);
}

// ---- dialogs ----

QString estilo_dialogo_base() {
  // Label, field and button rules are written as descendants of a dialog, so the sheet can sit on
  // a wider parent, or on the whole application, without restyling the same widgets in ordinary
  // windows.
  return QStringLiteral(
             "QDialog, QMessageBox, QInputDialog { background-color: %1; color: %2; }\n"
             "QDialog QLabel, QMessageBox QLabel, QInputDialog QLabel { color: %2; background: transparent; }\n"
             "QDialog QLineEdit, QInputDialog QLineEdit { background-color: %3; color: %2;"
             " border: 1px solid %4; padding: 4px 6px; }\n"
             "QDialog QPushButton, QMessageBox QPushButton, QInputDialog QPushButton {"
             " background-color: %5; color: %6; border: none; border-radius: 4px; padding: 6px 18px;"
             " font-size: 10pt; font-weight: bold; min-width: 80px; }\n"
             "QDialog QPushButton:hover, QMessageBox QPushButton:hover, QInputDialog QPushButton:hover {"
             " background-color: %7; }\n")
      .arg(COLOR_BG_MAIN, COLOR_TEXT_MAIN, COLOR_BG_PANEL, COLOR_BORDER_DARK, COLOR_BUTTON_PRIMARY_BG,
           COLOR_BUTTON_PRIMARY_FG, COLOR_BUTTON_PRIMARY_BG_HOVER);
}

QString estilo_dialog_fundo() { return QStringLiteral("QDialog { background-color: %1; }").arg(COLOR_DIALOG_BG_DARK); }

// The frame is matched by exact class to leave labels alone, but QDialog is matched with its
// subclasses, so custom dialogs are covered as well.
QString estilo_dialog_frame() {
  return QStringLiteral(".QFrame, QDialog { background-color: %1; }").arg(COLOR_DIALOG_BG);
}

QString estilo_dialog_titulo() {
  // The padding text starts with a space and ends with a semicolon because label_dialogo appends
  // it as it is.
  return label_dialogo(DIALOG_TITULO_FONT_SIZE, COLOR_DIALOG_TEXT, QStringLiteral(" padding-bottom: 10px;"));
}

QString estilo_dialog_label_principal() {
  return label_dialogo(DIALOG_LABEL_PRINCIPAL_FONT_SIZE, COLOR_DIALOG_TEXT, QString());
}

// Not built with label_dialogo because it is neither bold nor filled: its background is
// transparent, so it takes on whatever lies behind it.
QString estilo_dialog_label_info() {
  return QStringLiteral("QLabel { font-family: %1; font-size: %2; color: %3; background: transparent; }")
      .arg(FONTE, DIALOG_LABEL_INFO_FONT_SIZE, COLOR_TEXT_MAIN);
}

// Shares its font size with the main dialog label and differs only in colour, so changing
// DIALOG_LABEL_PRINCIPAL_FONT_SIZE resizes both.
QString estilo_dialog_titulo_alerta() {
  return label_dialogo(DIALOG_LABEL_PRINCIPAL_FONT_SIZE, COLOR_ACCENT_RED_ALERT, QString());
}

// A checked button is filled with the same colour as its border, so it shows as a solid disc
// without an inner dot. Both states keep the 1px border, so the indicator does not change size
// when clicked.
QString estilo_dialog_radio() {
  return QStringLiteral(
             "QRadioButton { font-family: %1; font-size: 9pt; color: %2; background-color: %3; }\n"
             "QRadioButton::indicator { width: 13px; height: 13px; }\n"
             "QRadioButton::indicator:unchecked { border: 1px solid %4; border-radius: 7px;"
             " background-color: %5; }\n"
             "QRadioButton::indicator:checked { border: 1px solid %2; border-radius: 7px;"
             " background-color: %2; }\n")
      .arg(FONTE, COLOR_NAV_DARK, COLOR_DIALOG_BG, COLOR_BORDER_DARK, COLOR_WHITE);
}

// ---- tag-editing tab ----

QString estilo_et_btn_azul() {
  // With no padding at rest there is nothing to take away on hover, so the same value is passed
  // for both states.
  const QString sem_padding = QStringLiteral("0px");
  return botao_azul(sem_padding, sem_padding, EDITAR_BTN_FONT_SIZE, EDITAR_BTN_FONT_BOLD, EDITAR_BTN_FONT_FAMILY);
}

// The red twin of estilo_et_btn_azul: the same font constants and zero padding, so the two match
// in size when placed side by side.
QString estilo_et_btn_vermelho() {
  const QString sem_padding = QStringLiteral("0px");
  return botao_vermelho(sem_padding, sem_padding, EDITAR_BTN_FONT_SIZE, EDITAR_BTN_FONT_BOLD,
                        EDITAR_BTN_FONT_FAMILY);
}

// Resting and hover padding are the same constant, so the 1 px reduction used by estilo_botao_azul
// does not take place here.
QString estilo_et_btn_aplicar_tudo() {
  return botao_azul(EDITAR_RODAPE_BTN_PADDING, EDITAR_RODAPE_BTN_PADDING, EDITAR_RODAPE_BTN_FONT_SIZE,
                    EDITAR_RODAPE_BTN_FONT_WEIGHT, EDITAR_RODAPE_BTN_FONT_FAMILY);
}

// Uses the same footer constants as estilo_et_btn_aplicar_tudo, so both footer buttons keep equal
// measures when those change.
QString estilo_et_btn_limpar_tudo() {
  return botao_vermelho(EDITAR_RODAPE_BTN_PADDING, EDITAR_RODAPE_BTN_PADDING, EDITAR_RODAPE_BTN_FONT_SIZE,
                        EDITAR_RODAPE_BTN_FONT_WEIGHT, EDITAR_RODAPE_BTN_FONT_FAMILY);
}

QString estilo_et_chip_normal() {
  return chip(QStringLiteral("#dce8f5"), QStringLiteral("#1a5276"), QStringLiteral("none"),
              QStringLiteral("#aed4f0"));
}

// Its amber colours are the ones estilo_et_input uses for a mixed field, #fef9ec, #e67e22 and
// #f39c12. They are written out in both places, so change them together.
QString estilo_et_chip_parcial() {
  return chip(QStringLiteral("#fef9ec"), QStringLiteral("#e67e22"), QStringLiteral("1px solid #f39c12"),
              QStringLiteral("#fde8c0"));
}

// misto selects a separate sheet instead of adding to the normal one, so a field switched back to
// false loses the italic and amber colours completely.
QString estilo_et_input(bool misto) {
  if (misto)
    return QStringLiteral(
               "QLineEdit { border: 1px solid #f39c12; border-radius: %1; padding: %2; font-size: %3;"
               " background-color: #fef9ec; color: #e67e22; font-style: italic; }\n"
               "QLineEdit:focus { border: 1px solid #e67e22; }\n")
        .arg(EDITAR_INPUT_BORDER_RADIUS, EDITAR_INPUT_PADDING, EDITAR_INPUT_FONT_SIZE);
  // The numbering differs from the mixed sheet: %1 is the border colour here and the radius there,
  // so arguments cannot be copied from one to the other. In both, focus recolours a border that
  // stays 1px wide, which keeps the text from shifting.
  return QStringLiteral(
             "QLineEdit { border: 1px solid %1; border-radius: %2; padding: %3; font-size: %4;"
             " background-color: %5; color: %6; }\n"
             "QLineEdit:focus { border: 1px solid #2980b9; }\n")
      .arg(COLOR_BORDER_LIGHT, EDITAR_INPUT_BORDER_RADIUS, EDITAR_INPUT_PADDING, EDITAR_INPUT_FONT_SIZE,
           COLOR_WHITE, COLOR_TEXT_MAIN);
}

QString estilo_et_label_aviso() {
  return QStringLiteral("QLabel { font-size: %1; color: #e67e22; }").arg(EDITAR_AVISO_FONT_SIZE);
}

QString estilo_et_scroll_area() {
  // The scroll area's child is its viewport, and the viewport's child is the content widget. The
  // second rule clears the content widget's background, which the first does not reach, and leaves
  // the widgets further inside alone.
  return QStringLiteral(
      "QScrollArea { border: none; background: transparent; }\n"
      "QScrollArea > QWidget > QWidget { background: transparent; }\n");
}

QString estilo_et_banner_multi() {
  // Exact-class selectors keep the banner's fill and rounding off its label, which has its own
  // sheet in estilo_et_banner_label.
  return QStringLiteral(".QFrame, .QWidget { background-color: #dce8f5; border-radius: 4px; }");
}

QString estilo_et_banner_label() {
  return QStringLiteral("QLabel { font-size: %1; font-weight: %2; color: %3; background: transparent; }")
      .arg(EDITAR_BANNER_FONT_SIZE, EDITAR_BANNER_FONT_WEIGHT, COLOR_TEXT_MAIN);
}

QString estilo_et_preview_frame() {
  return QStringLiteral(".QFrame { background-color: #1a2330; border-radius: 6px; }");
}

QString estilo_et_preview_info() {
  // Only the lower corners are rounded, by the same 6px as estilo_et_preview_frame, so the strip
  // fits the bottom of that frame and meets the area above it with a straight edge. Change both
  // radii together.
  return QStringLiteral(
      ".QFrame, .QWidget { background-color: #243040; border-top-left-radius: 0px;"
      " border-top-right-radius: 0px; border-bottom-left-radius: 6px; border-bottom-right-radius: 6px; }");
}

QString estilo_et_preview_nome() {
  return label_preview(EDITAR_PREVIEW_NOME_FONT_SIZE, EDITAR_PREVIEW_NOME_FONT_WEIGHT, QStringLiteral("#dce8f5"));
}

QString estilo_et_preview_meta() {
  // The empty weight makes label_preview leave font-weight out, so this line appears lighter than
  // the name above it when that constant is bold.
  return label_preview(EDITAR_PREVIEW_META_FONT_SIZE, QString(), QStringLiteral("#8fa8be"));
}

QString estilo_et_preview_vazio() {
  // Uses the same muted colour as the metadata line; the two differ only in their font size
  // constants.
  return label_preview(EDITAR_PREVIEW_VAZIO_FONT_SIZE, QString(), QStringLiteral("#8fa8be"));
}

QString estilo_et_separador() {
  // One argument fills both places, since arg replaces every occurrence of %1, so text colour and
  // fill always match and the frame shows as a single solid colour.
  return QStringLiteral("QFrame { color: %1; background-color: %1; border: none; }").arg(EDITAR_SEPARADOR_COR);
}

}  // namespace theme_constants
