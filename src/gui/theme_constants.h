// The program's visual vocabulary: palette, layout sizes, fonts, media extensions and the
// style-sheet builders (estilo_*) every screen feeds to setStyleSheet. Holds no state.
//
// Colours are CSS colour strings; style values carry their unit ("10pt", "6px 25px"). Margin
// constants are QMargins(left, top, right, bottom) as setContentsMargins takes them; size pairs
// are QSize(width, height); single integers are pixels.
//
// A widget with a style sheet of its own must end it with estilo_tooltip_widget(), or its
// tooltips fall back to the platform's look.
#pragma once

#include <QMargins>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

namespace theme_constants {

// ---- palette ----
inline const QString COLOR_BG_MAIN = QStringLiteral("#F8F9F3");
// Equal to COLOR_BG_MAIN but a literal of its own, so changing the main background does not carry
// the card with it. While the two match, fill colour alone does not set a card off from the
// screen.
inline const QString COLOR_BG_CARD = QStringLiteral("#F8F9F3");
inline const QString COLOR_BG_PANEL = QStringLiteral("#E1E1D9");
inline const QString COLOR_NAV_DARK = QStringLiteral("#21415e");
inline const QString COLOR_NAV_DARK_LIGHT = QStringLiteral("#2B4B68");
inline const QString COLOR_ACCENT_RED = QStringLiteral("#7e0000");
inline const QString COLOR_ACCENT_RED_ALERT = QStringLiteral("#dc2626");
inline const QString COLOR_INFO_CYAN = QStringLiteral("#34E0BF");
inline const QString COLOR_SUCCESS_GREEN = QStringLiteral("#10b981");
// Repeats the text of COLOR_NAV_DARK instead of referring to it, as COLOR_DIALOG_TEXT does too. A
// new navy therefore needs three edits: there, here and in the dialog text colour.
inline const QString COLOR_TEXT_MAIN = QStringLiteral("#21415e");
inline const QString COLOR_TEXT_SECONDARY = QStringLiteral("#b8bcc3");
inline const QString COLOR_TEXT_MUTED = QStringLiteral("#666666");
// Taken from COLOR_NAV_DARK, so it follows that colour. The source has to stay declared above the
// constants that copy it, here and further down.
inline const QString COLOR_BUTTON_PRIMARY_BG = COLOR_NAV_DARK;
inline const QString COLOR_BUTTON_PRIMARY_FG = QStringLiteral("#ffffff");
inline const QString COLOR_BUTTON_PRIMARY_BG_HOVER = QStringLiteral("#1a3449");
inline const QString COLOR_BUTTON_PRIMARY_BG_ACTIVE = QStringLiteral("#152735");
// The two states below move this fill from near-white to a pale red and then a strong red, while
// the text stays navy. A new hover or active colour has to keep navy text readable.
inline const QString COLOR_BUTTON_SECOND_BG = QStringLiteral("#F8F9F3");
inline const QString COLOR_BUTTON_SECOND_FG = COLOR_NAV_DARK;
inline const QString COLOR_BUTTON_SECOND_BG_HOVER = QStringLiteral("#fecaca");
inline const QString COLOR_BUTTON_SECOND_BG_ACTIVE = QStringLiteral("#ef4444");
inline const QString COLOR_BUTTON_DISABLED_BG = QStringLiteral("#E1E1D9");
inline const QString COLOR_BUTTON_DISABLED_FG = QStringLiteral("#999999");
inline const QString COLOR_ACCENT_BLUE_LIGHT = COLOR_INFO_CYAN;
// Three-digit form: each digit counts twice, so "#ccc" is "#cccccc", and "#999" below is the same
// grey as COLOR_BUTTON_DISABLED_FG. Code that cuts colour strings by position has to allow for
// both lengths.
inline const QString COLOR_BORDER_LIGHT = QStringLiteral("#ccc");
inline const QString COLOR_BORDER_MEDIUM = QStringLiteral("#ddd");
inline const QString COLOR_BORDER_DARK = QStringLiteral("#999");
inline const QString COLOR_BORDER_DARKER = QStringLiteral("#666");
inline const QString COLOR_BORDER_MENU = QStringLiteral("#555");
inline const QString COLOR_WHITE = QStringLiteral("#ffffff");
inline const QString COLOR_DIALOG_BG = QStringLiteral("#f0f0f0");
inline const QString COLOR_DIALOG_BG_DARK = QStringLiteral("#d0d0d0");
inline const QString COLOR_DIALOG_TEXT = QStringLiteral("#21415e");
inline const QString COLOR_DIALOG_TEXT_MUTED = QStringLiteral("#888888");
inline const QString COLOR_DIALOG_BUTTON_BG = QStringLiteral("#e0e0e0");
inline const QString COLOR_DIALOG_BUTTON_BG_HOVER = QStringLiteral("#d0d0d0");
inline const QString COLOR_TEXT_LIGHT = QStringLiteral("#cbd5e1");
inline const QString COLOR_TEXT_LIGHT_BRIGHT = QStringLiteral("#e2e8f0");
// A CSS keyword and not a hex value, so it works in a style sheet but cannot be taken apart as
// red, green and blue digits.
inline const QString COLOR_BG_OVERLAY = QStringLiteral("transparent");
// Near-white, for text on dark surfaces. COLOR_TEXT_MAIN is the navy counterpart for light ones;
// on COLOR_BG_MAIN this colour would almost disappear.
inline const QString COLOR_TEXT_PRIMARY = QStringLiteral("#f5f5f5");

// ---- tab bar of the right card ----
inline const QString TABS_COR_NORMAL = QStringLiteral("#d3dbe5");
inline const QString TABS_TEXTO_NORMAL = QStringLiteral("#17385b");
// Follows the navigation colour, while the text colour below is a fixed white. If COLOR_NAV_DARK
// ever becomes light, the selected tab's text has to change as well.
inline const QString TABS_COR_SELECIONADA = COLOR_NAV_DARK;
inline const QString TABS_TEXTO_SELECIONADA = QStringLiteral("#ffffff");
inline const QString TABS_BORDA = QStringLiteral("#8f9aa7");
inline const QString TABS_PADDING = QStringLiteral("6px 14px");
// A bare number, unlike TABS_PADDING above: whoever puts it into a style sheet has to add the
// "px".
inline constexpr int TABS_MIN_LARGURA = 90;

// ---- font sizes ----
inline const QString FONT_SIZE_TITULO = QStringLiteral("18pt");
inline const QString FONT_SIZE_SUBTITULO = QStringLiteral("14pt");
inline const QString FONT_SIZE_DESTAQUE = QStringLiteral("12pt");
inline const QString FONT_SIZE_INFORMATIVO = QStringLiteral("10pt");
inline const QString FONT_SIZE_OPCAO_TAREFA = QStringLiteral("10pt");
inline const QString DIALOG_TITULO_FONT_SIZE = QStringLiteral("14pt");
inline const QString DIALOG_LABEL_PRINCIPAL_FONT_SIZE = QStringLiteral("12pt");
inline const QString DIALOG_LABEL_INFO_FONT_SIZE = QStringLiteral("10pt");

// ---- buttons ----
inline const QString BUTTON_AZUL_PADDING_NORMAL = QStringLiteral("6px 25px");
// With two values the first is top and bottom, the second left and right. reduzir_padding_hover
// turns this one into "7px 29px", giving back on each side the 1 px that the thicker hover border
// takes, so the button keeps its size under the pointer.
inline const QString BUTTON_AZUL_PADDING_MEDIO = QStringLiteral("8px 30px");
inline const QString BUTTON_AZUL_PADDING_GRANDE = QStringLiteral("10px 40px");
inline const QString BUTTON_AZUL_FONT_SIZE_NORMAL = QStringLiteral("10pt");
inline const QString BUTTON_AZUL_FONT_SIZE_MEDIO = QStringLiteral("11pt");
// Same size as the medium button, so between these two sets of constants the large one differs by
// its padding alone: 10px 40px against 8px 30px.
inline const QString BUTTON_AZUL_FONT_SIZE_GRANDE = QStringLiteral("11pt");
inline const QString BUTTON_BORDER_RADIUS = QStringLiteral("4px");
inline const QString BUTTON_BORDER_WIDTH = QStringLiteral("2px");
inline const QString BUTTON_TUTORIAL_PADDING = QStringLiteral("6px 25px");
inline const QString BUTTON_TUTORIAL_FONT_SIZE = QStringLiteral("10pt");
inline const QString BUTTON_SECUNDARIO_PADDING = QStringLiteral("6px 12px");
inline const QString BUTTON_SECUNDARIO_FONT_SIZE = QStringLiteral("10pt");

// ---- media extensions (lower case, with the dot) ----
inline const QStringList EXT_IMAGENS = {
    QStringLiteral(".jpg"),  QStringLiteral(".jpeg"), QStringLiteral(".png"), QStringLiteral(".gif"),
    QStringLiteral(".bmp"),  QStringLiteral(".tiff"), QStringLiteral(".tif"), QStringLiteral(".webp"),
    QStringLiteral(".heic"), QStringLiteral(".heif"), QStringLiteral(".raw"), QStringLiteral(".cr2"),
    QStringLiteral(".nef"),  QStringLiteral(".orf"),  QStringLiteral(".sr2"), QStringLiteral(".arw"),
    QStringLiteral(".dng"),  QStringLiteral(".raf"),  QStringLiteral(".rw2"), QStringLiteral(".pef"),
    QStringLiteral(".srw")};
// QFileInfo::suffix() returns the extension without its dot and in the file's own case, and
// QStringList::contains is case-sensitive by default. A suffix "MP4" therefore has to become
// ".mp4" before it is looked up here.
inline const QStringList EXT_VIDEOS = {
    QStringLiteral(".mp4"),  QStringLiteral(".mov"),  QStringLiteral(".avi"), QStringLiteral(".mkv"),
    QStringLiteral(".wmv"),  QStringLiteral(".flv"),  QStringLiteral(".webm"), QStringLiteral(".m4v"),
    QStringLiteral(".3gp"),  QStringLiteral(".3g2"),  QStringLiteral(".asf"), QStringLiteral(".rm"),
    QStringLiteral(".rmvb"), QStringLiteral(".vob"),  QStringLiteral(".ts"),  QStringLiteral(".mts"),
    QStringLiteral(".m2ts"), QStringLiteral(".divx"), QStringLiteral(".xvid"), QStringLiteral(".ogv"),
    QStringLiteral(".f4v")};

// ---- screen and card layout ----
inline constexpr QMargins LAYOUT_TELA_MARGENS{45, 15, 45, 45};
// Same top and bottom as LAYOUT_TELA_MARGENS, so switching between the two moves nothing
// vertically. The sides drop from 45 to 10, which gives the content 2 x 35 = 70 px more width.
inline constexpr QMargins LAYOUT_TELA_MARGENS_ESTREITO{10, 15, 10, 45};
inline constexpr QMargins CARD_EXTERNO_MARGINS{0, 0, 0, 0};
// No top margin, so the first item touches the card's upper edge unless it brings a margin of its
// own. The sides take 30 px off the width available to the content.
inline constexpr QMargins CARD_INTERNO_MARGINS{15, 0, 15, 15};
inline constexpr int CARD_ALTURA_PORCENTAGEM = 100;

// ---- task card ----
inline constexpr QMargins TAREFAS_TITULO{0, 10, 0, 0};
inline constexpr QMargins TAREFAS_LEGENDA{0, 10, 0, 0};
inline constexpr QMargins TAREFAS_RADIO{0, 50, 0, 0};
inline constexpr QMargins TAREFAS_CHECK_OP_RENAME{0, 8, 0, 0};
inline constexpr QMargins TAREFAS_DUPLICADAS{0, -10, 0, 0};  // its top value is used as a spacing
inline constexpr QMargins TAREFAS_RENOMEAR{0, 30, 0, 0};
inline constexpr QMargins TAREFAS_DIVISORIA{0, 30, 0, 0};
inline constexpr QMargins TAREFAS_NOME_PERSONALIZADO{0, 8, 0, 0};
inline constexpr int TAREFAS_NOME_SPACING = 8;
inline constexpr QMargins TAREFAS_INSTRUCAO_REFUGO{0, 50, 0, 0};
// The gap is mostly below: 5 px keep the path close to what precedes it, 25 px separate it from
// what follows.
inline constexpr QMargins TAREFAS_CAMINHO_REFUGO{0, 5, 0, 25};
inline constexpr int TAREFAS_BTN_LARGURA = 175;
inline constexpr int TAREFAS_BTN_ALTURA = 50;
inline constexpr QMargins TAREFAS_BTN_SPACING{0, 30, 0, 35};
inline constexpr int TAREFAS_BTN_GAP = 10;
inline constexpr QMargins LAYOUT_OPCOES_MARGINS{20, 0, 0, 5};
inline constexpr int LAYOUT_OPCOES_SPACING = 0;
inline constexpr QMargins TAREFAS_AVISO_VIDEO{0, 8, 0, 0};
inline constexpr QMargins TAREFAS_AVISO_HEIC{0, 5, 0, 0};

// ---- tag-editing tab ----
inline constexpr QMargins EDITAR_SUBTITULO{5, 8, 14, 4};
inline constexpr QMargins EDITAR_CONTEUDO_MARGINS{14, 14, 14, 14};
inline constexpr QMargins EDITAR_BANNER_MARGINS{10, 6, 10, 6};
inline constexpr QMargins EDITAR_PREVIEW_MARGINS{10, 6, 10, 8};
// Holds a full size, 80 wide by 30 high, despite the name. Code that needs just the height has to
// take height() from it.
inline constexpr QSize EDITAR_BTN_ALTURA{80, 30};
inline constexpr QSize EDITAR_BTN_GPS{175, 30};
// The same 30 px height as the two sizes above. Keep the three equal if their buttons are to line
// up in one row.
inline constexpr QSize EDITAR_RODAPE_BTN_TAMANHO{100, 30};
inline constexpr int EDITAR_RODAPE_BTN_GAP = 12;
inline constexpr int EDITAR_PREVIEW_ALTURA = 275;
inline constexpr int EDITAR_ESPACO_LABEL = 4;
inline constexpr int EDITAR_ESPACO_CAMPO = 6;
inline constexpr int EDITAR_ESPACO_GPS = 8;
inline constexpr int EDITAR_ESPACO_SEPARADOR = 12;
inline constexpr int EDITAR_ESPACO_RODAPE_ANT = 16;
inline constexpr int EDITAR_ESPACO_RODAPE_POS = 10;
inline constexpr int EDITAR_ESPACO_BOTOES = 12;

inline const QString EDITAR_BTN_FONT_SIZE = QStringLiteral("10pt");
inline const QString EDITAR_BTN_FONT_BOLD = QStringLiteral("bold");
// The single quotes belong to the value, because a family name with a space is quoted in a style
// sheet. QFont expects the bare name, so this text does not suit its constructor.
inline const QString EDITAR_BTN_FONT_FAMILY = QStringLiteral("'Segoe UI'");
// A button fixed at EDITAR_RODAPE_BTN_TAMANHO cannot grow with its text, so any padding added here
// would come out of the 100 px left for the label.
inline const QString EDITAR_RODAPE_BTN_PADDING = QStringLiteral("0px");
inline const QString EDITAR_RODAPE_BTN_FONT_SIZE = QStringLiteral("10pt");
inline const QString EDITAR_RODAPE_BTN_FONT_WEIGHT = QStringLiteral("bold");
inline const QString EDITAR_RODAPE_BTN_FONT_FAMILY = QStringLiteral("'Segoe UI'");
inline const QString EDITAR_SEPARADOR_COR = COLOR_ACCENT_RED;
inline const QString EDITAR_CHIP_PADDING = QStringLiteral("2px 9px");
// Pixels here, points on the buttons above, and the two are not interchangeable: at 96 dpi "10pt"
// is 10 x 96 / 72, about 13.3 px, clearly larger than this "10px".
inline const QString EDITAR_CHIP_FONT_SIZE = QStringLiteral("10px");
// Numeric weight, a step lighter than "bold", which equals 700. The "700" of the banner and
// preview name below therefore looks the same as the "bold" of the buttons.
inline const QString EDITAR_CHIP_FONT_WEIGHT = QStringLiteral("600");
inline const QString EDITAR_CHIP_BORDER_RADIUS = QStringLiteral("10px");
inline const QString EDITAR_AVISO_FONT_SIZE = QStringLiteral("9px");
inline const QString EDITAR_INPUT_PADDING = QStringLiteral("5px 8px");
inline const QString EDITAR_INPUT_FONT_SIZE = QStringLiteral("11px");
inline const QString EDITAR_INPUT_BORDER_RADIUS = QStringLiteral("4px");
inline const QString EDITAR_BANNER_FONT_SIZE = QStringLiteral("10px");
inline const QString EDITAR_BANNER_FONT_WEIGHT = QStringLiteral("700");
inline const QString EDITAR_PREVIEW_NOME_FONT_SIZE = QStringLiteral("10px");
inline const QString EDITAR_PREVIEW_NOME_FONT_WEIGHT = QStringLiteral("700");
inline const QString EDITAR_PREVIEW_META_FONT_SIZE = QStringLiteral("9px");
inline const QString EDITAR_PREVIEW_VAZIO_FONT_SIZE = QStringLiteral("10px");

// ---- face-recognition tab ----
inline constexpr QMargins RF_SUBTITULO{15, 0, 15, 8};
inline constexpr QMargins RF_PAINEL_MARGINS{0, 8, 0, 0};
// The three panel margins differ in their top value alone: 8, 50 and 32 px. Swapping one for
// another shifts the content vertically and leaves its width unchanged.
inline constexpr QMargins RF_PAINEL_MARGINS_LADO{0, 50, 0, 0};
inline constexpr QMargins RF_PAINEL_MARGINS_PILHA{0, 32, 0, 0};
inline constexpr int RF_PAINEL_SPACING = 8;
// The same left 15 and right 20 as RF_AG_MARGINS and RF_PR_MARGINS. Change them together, or
// blocks stacked in one column stop sharing their side edges.
inline constexpr QMargins RF_BARRA_ANALISE_MARGINS{15, 0, 20, 0};
inline constexpr QMargins RF_BARRA_ACAO_MARGINS{15, 4, 15, 0};
inline constexpr QMargins RF_FRAME_MARGINS{2, 2, 2, 2};
inline constexpr QMargins RF_AG_MARGINS{15, 0, 20, 0};
inline constexpr QMargins RF_PR_MARGINS{15, 0, 20, 0};
inline constexpr int RF_AG_MIN_HEIGHT = 250;
inline constexpr int RF_PR_MIN_HEIGHT = 450;
// An icon of this side with the room of RF_AMOSTRA around it needs a cell of 4 + 96 + 8 = 108 px
// by 23 + 96 + 23 = 142 px. A new icon size changes the cell by the same amount.
inline constexpr int RF_PR_ICONE = 96;
inline constexpr int RF_BTN_PREVIEW_WIDTH = 200;
// Room (left, top, right, bottom) around each face icon in a preview grid cell.
inline constexpr QMargins RF_AMOSTRA{4, 23, 8, 23};

// ---- style-sheet builders ----
// Each builds its whole text from the constants above on every call.

// Hover padding of the buttons whose hover border is 1 px thicker: every value of a two- or
// four-value padding lowered by 1 px (at least 0); any other text is returned unchanged.
QString reduzir_padding_hover(const QString& padding);

// Buttons. tamanho: "normal", "medio" or "grande"; any other value counts as normal.
QString estilo_botao_azul(const QString& tamanho = QStringLiteral("normal"));
// Gives the look alone: the text does not disable the button. The import button of the side menu
// pairs it with setEnabled(false), and both have to change when the button becomes usable.
QString estilo_botao_azul_disabled(const QString& tamanho = QStringLiteral("normal"));
// The support and contact buttons of the side menu use this and append estilo_tooltip_widget(),
// since both carry tooltips.
QString estilo_botao_azul_menu();
QString estilo_botao_azul_tutorial();
// Only "grande" changes the size here; "medio" is the normal size.
QString estilo_botao_interromper(const QString& tamanho = QStringLiteral("normal"));
QString estilo_botao_vermelho();
QString estilo_botao_secundario();
QString estilo_botao_icone_header();
QString estilo_botao_dialogo_positivo();
QString estilo_botao_dialogo_negativo();

// Tooltips.
QString estilo_tooltip();
// Callers append this after complete "Selector { ... }" rules. Keep that form: Qt's parser does
// not accept loose declarations such as "color: white;" followed by a rule, and would reject the
// whole sheet.
QString estilo_tooltip_widget();
QString estilo_label_tooltip();

// Labels, titles, cards and frames. The frame builders select plain QFrame objects only, so that
// the frames, labels and views inside are not restyled.
QString estilo_header_titulo();
QString estilo_header_subtitulo();
QString estilo_linha_decorativa();
QString estilo_card_externo();
QString estilo_card_interno();
QString estilo_titulo_card();
QString estilo_label_secao_card();
QString estilo_label_texto_muted();
QString estilo_label_instrucao_refugo();
QString estilo_label_caminho_refugo();
QString estilo_container_transparente();
QString estilo_background_main();
// The side column and its blocks are plain QWidget objects or a subclass, so they also set
// Qt::WA_StyledBackground. Without that attribute a subclass would not paint the background given
// in its style sheet.
QString estilo_menu_lateral();
QString estilo_menu_titulo();
QString estilo_aviso_popup();

// Lists, tabs, menus and inputs.
QString estilo_treeview();
QString estilo_frame_treeview_profundidade();
QString estilo_tabs_visualizacao_tv_desktop();
QString estilo_tabs_painel_direito();
QString estilo_menu_dropdown();
QString estilo_checkbox_azul();
QString estilo_radio();
QString estilo_lineedit_nome_personalizado();
// Both arguments are CSS text with the unit included, for example "120px" for min_width, not
// numbers. The default std::nullopt means that the caller asks for no particular minimum, which is
// distinct from passing an empty string.
QString estilo_combo_base(const QString& font_size = QStringLiteral("9pt"),
                          const std::optional<QString>& min_width = std::nullopt);
QString estilo_scrollbar();
QString estilo_progressbar();

// Dialogs.
QString estilo_dialogo_base();
QString estilo_dialog_fundo();
QString estilo_dialog_frame();
QString estilo_dialog_titulo();
QString estilo_dialog_label_principal();
QString estilo_dialog_label_info();
QString estilo_dialog_titulo_alerta();
QString estilo_dialog_radio();

// Tag-editing tab.
QString estilo_et_btn_azul();
QString estilo_et_btn_vermelho();
QString estilo_et_btn_aplicar_tudo();
QString estilo_et_btn_limpar_tudo();
QString estilo_et_chip_normal();
QString estilo_et_chip_parcial();
// The result is plain text fixed at the time of the call. When a field's misto state changes,
// build the text again and pass it to setStyleSheet, or the field keeps its previous look.
QString estilo_et_input(bool misto = false);
QString estilo_et_label_aviso();
QString estilo_et_scroll_area();
QString estilo_et_banner_multi();
QString estilo_et_banner_label();
QString estilo_et_preview_frame();
QString estilo_et_preview_info();
QString estilo_et_preview_nome();
QString estilo_et_preview_meta();
QString estilo_et_preview_vazio();
QString estilo_et_separador();

}  // namespace theme_constants

// The sortable list row and the enlarged viewer (abrir_imagem_ampliada) belong to the same module.
#include "gui/widget_sortable_item.h"
#include "gui/dialogo_imagem_ampliada.h"
