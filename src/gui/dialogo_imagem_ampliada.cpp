// Enlarged picture viewer. Its dark colours are its own, not the theme's palette.
#include "gui/dialogo_imagem_ampliada.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "core/imagem/imagem_decodificar.h"
#include "gui/theme_constants.h"
#include "utils/guarda.h"
#include "utils/utils.h"

namespace {

auto& log() {
  static auto logger = utils::logger("gui.theme_constants");
  return logger;
}

// Shared by the dialog, the scroll area and paintEvent(), so the space around a picture that does
// not fill the box has the same colour as the area it lies in.
const QString COR_FUNDO = QStringLiteral("#1a1a1a");

QString estilo_setas() {
  return QStringLiteral(
             "QPushButton { background: transparent; color: #aaaaaa; font-size: 32px; border: none;"
             " padding: 0px 8px; min-width: 40px; }\n"
             "QPushButton:hover { color: white; background: rgba(255,255,255,30); }\n"
             "QPushButton:disabled { color: #333333; }\n") +
         theme_constants::estilo_tooltip_widget();
}

QString estilo_selecionado() {
  return QStringLiteral(
             "QCheckBox { color: #cccccc; background: transparent; font-size: 10pt; padding: 4px 8px; }\n"
             "QCheckBox::indicator { width: 16px; height: 16px; }\n") +
         theme_constants::estilo_tooltip_widget();
}

}  // namespace

namespace theme_constants {

// Two routes are tried, the project's decoder and then QImageReader. The warning is written here
// when both give nothing, so callers need just test isNull() and do not have to log again.
QPixmap carregar_pixmap_ampliado(const QString& caminho, int lado_minimo) {
  imagem::OpcoesDecodificacao opcoes;
  opcoes.em_pe = true;
  opcoes.lado_minimo = lado_minimo;
  opcoes.ler_metadados = false;
  QString erro;
  QImage imagem_lida = imagem::carregar_qimage(caminho, opcoes, &erro);
  if (imagem_lida.isNull()) {
    // Whatever the decoder refuses, Qt's own readers may still show; never a picture above the
    // pixel cap, which Qt's (raised) allocation limit would still let through.
    imagem::preparar_leitores_qt();
    QImageReader leitor(caminho);
    // The counterpart of em_pe in the first route: without it a photo whose EXIF data asks for a
    // rotation would lie on its side when this reader loads it.
    leitor.setAutoTransform(true);
    // size() asks for the dimensions before any pixels are decoded, so a picture over the cap is
    // turned down without its memory being allocated. When the size is refused, the image stays
    // null and falls into the warning below.
    const QSize declarado = leitor.size();
    if (imagem::dentro_do_limite_pixels(declarado.width(), declarado.height())) imagem_lida = leitor.read();
    if (imagem_lida.isNull()) {
      log()->warn("Não foi possível abrir a imagem ampliada {}: {}", caminho.toStdString(),
                     (erro.isEmpty() ? leitor.errorString() : erro).toStdString());
      return {};
    }
  }
  return QPixmap::fromImage(std::move(imagem_lida));
}

void abrir_imagem_ampliada(QWidget* parent, const QString& caminho, const QStringList& lista_caminhos,
                           FnObterMarcado fn_get_checked, FnDefinirMarcado fn_set_checked) {
  auto dialogo = DialogoImagemAmpliada::criar(parent, caminho, lista_caminhos, std::move(fn_get_checked),
                                              std::move(fn_set_checked));
  if (!dialogo) return;
  // The parent may be destroyed while the window is shown, and takes the window with it.
  QPointer<DialogoImagemAmpliada> vivo(dialogo.release());
  // The unique_ptr has already given up ownership. If the parent deletes the dialog during this
  // nested event loop, the QPointer becomes null and the delete below does nothing; a unique_ptr
  // still holding it would delete it a second time.
  vivo->exec();
  delete vivo.data();
}

}  // namespace theme_constants

// ---- picture area ----

AreaImagemAmpliada::AreaImagemAmpliada(QWidget* parent) : QWidget(parent) {
  // Qt no longer erases the background before painting, so paintEvent() has to cover every exposed
  // pixel itself. Its fillRect() call does that first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Keeps the keyboard focus away from the picture, so arrow keys and space reach the dialog's
  // keyPressEvent().
  setFocusPolicy(Qt::NoFocus);
}

// Whether reduzida is null tells paintEvent() which way to draw. A 1000x500 base at 0.5 gives a
// 500x250 widget and a reduzida of that size; at 2.0 the widget becomes 2000x1000 and reduzida
// stays empty.
void AreaImagemAmpliada::mostrar(const QPixmap& nova_base, double novo_zoom) {
  base = nova_base;
  zoom = novo_zoom;
  const QSize alvo(static_cast<int>(base.width() * zoom), static_cast<int>(base.height() * zoom));
  const QSize tamanho = base.size().scaled(alvo, Qt::KeepAspectRatio);
  reduzida = zoom <= 1.0 && !base.isNull()
                 ? base.scaled(tamanho, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                 : QPixmap();
  resize(tamanho);
  // resize() causes no repaint when the size is unchanged, as when the next picture has the same
  // proportions as the last one.
  update();
}

void AreaImagemAmpliada::paintEvent(QPaintEvent* evento) {
  QPainter pintor(this);
  const QRect exposta = evento->rect();
  pintor.fillRect(exposta, QColor(COR_FUNDO));
  if (!reduzida.isNull()) {
    // reduzida has the widget's own size, so the exposed rectangle serves as both target and
    // source without any scaling.
    pintor.drawPixmap(exposta.topLeft(), reduzida, exposta);
    return;
  }
  // Guards the divisions below: a strongly reduced, very thin picture can have a side truncated to
  // zero.
  if (base.isNull() || width() <= 0 || height() <= 0) return;
  // Only the exposed part is scaled: the source rectangle is the same part of the base picture.
  const double sx = static_cast<double>(base.width()) / width();
  // With a 1000x500 base in a 2000x1000 widget both factors are 0.5, so an exposed part at (400,
  // 200) sized 600x300 is read from (200, 100) sized 300x150.
  const double sy = static_cast<double>(base.height()) / height();
  const QRectF origem(exposta.x() * sx, exposta.y() * sy, exposta.width() * sx, exposta.height() * sy);
  pintor.setRenderHint(QPainter::SmoothPixmapTransform);
  pintor.drawPixmap(QRectF(exposta), base, origem);
}

// ---- dialog ----

std::unique_ptr<DialogoImagemAmpliada> DialogoImagemAmpliada::criar(QWidget* parent, const QString& caminho,
                                                                    const QStringList& lista_caminhos,
                                                                    theme_constants::FnObterMarcado fn_get_checked,
                                                                    theme_constants::FnDefinirMarcado fn_set_checked,
                                                                    std::optional<QRect> area_disponivel) {
  if (caminho.isEmpty() || !QFileInfo(caminho).isFile()) return nullptr;

  QStringList lista;
  for (const QString& c : lista_caminhos)
    if (QFileInfo(c).isFile()) lista << c;
  // indexOf() compares the text exactly: the same file written as a different path counts as
  // absent, and the viewer then gets a list of one. For a repeated path the first position is
  // taken.
  int indice = static_cast<int>(lista.indexOf(caminho));
  if (indice < 0) {
    lista = QStringList{caminho};
    indice = 0;
  }

  QRect area;
  if (area_disponivel) {
    area = *area_disponivel;
  } else if (const QScreen* tela = QGuiApplication::primaryScreen()) {
    area = tela->availableGeometry();
  }
  // Covers both a missing screen and an empty rectangle passed in by the caller.
  if (area.isEmpty()) area = QRect(0, 0, 1280, 800);
  // The box the picture must fit in, 88 % of the area and rounded down: 1280x800 gives 1126x704.
  const int max_w = static_cast<int>(area.width() * 0.88);
  const int max_h = static_cast<int>(area.height() * 0.88);

  // The picture is loaded before the dialog is built, so a file that cannot be shown costs no
  // window. The longer side of the box is the size a reduced decode must still cover.
  QPixmap pixmap = theme_constants::carregar_pixmap_ampliado(caminho, std::max(max_w, max_h));
  if (pixmap.isNull()) return nullptr;

  std::unique_ptr<DialogoImagemAmpliada> dialogo(new DialogoImagemAmpliada(
      parent, std::move(lista), indice, std::move(pixmap), max_w, max_h, std::move(fn_get_checked),
      std::move(fn_set_checked)));
  // The area's origin is added because it need not be (0, 0), for instance with a taskbar at the
  // top or left of the screen.
  const QPoint centro(area.x() + area.width() / 2, area.y() + area.height() / 2);
  dialogo->move(centro.x() - dialogo->width() / 2, centro.y() - dialogo->height() / 2);
  return dialogo;
}

// The order of the steps matters: the check box row lowers max_h, so the picture is fitted after
// it, and exibir() needs scroll and area_imagem to exist already.
DialogoImagemAmpliada::DialogoImagemAmpliada(QWidget* parent, QStringList lista_, int indice, QPixmap pixmap,
                                             int max_w_, int max_h_,
                                             theme_constants::FnObterMarcado fn_get_checked_,
                                             theme_constants::FnDefinirMarcado fn_set_checked_)
    : QDialog(parent),
      lista(std::move(lista_)),
      indice_atual(indice),
      max_w(max_w_),
      max_h(max_h_),
      fn_get_checked(std::move(fn_get_checked_)),
      fn_set_checked(std::move(fn_set_checked_)) {
  setWindowTitle(QFileInfo(caminho_atual()).fileName());
  setStyleSheet(QStringLiteral("QDialog { background-color: %1; }").arg(COR_FUNDO) +
                theme_constants::estilo_tooltip_widget());
  // Set from the full max_h, before the check box row takes its share. The window therefore keeps
  // its size and the picture gives way. A 1126x704 box makes a 1210x708 window.
  setFixedSize(max_w + 84, max_h + 4);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* fila = new QHBoxLayout;
  fila->setContentsMargins(0, 0, 0, 0);
  fila->setSpacing(0);
  const bool varias = lista.size() > 1;
  auto criar_seta = [&](const QString& texto) {
    auto* botao = new QPushButton(texto, this);
    botao->setFixedWidth(40);
    botao->setFocusPolicy(Qt::NoFocus);
    // Push buttons inside a QDialog are auto-default, so Enter could otherwise press an arrow.
    botao->setAutoDefault(false);
    botao->setEnabled(varias);
    botao->setStyleSheet(estilo_setas());
    return botao;
  };
  btn_anterior = criar_seta(QStringLiteral("‹"));
  btn_proximo = criar_seta(QStringLiteral("›"));

  scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setAlignment(Qt::AlignCenter);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background-color: %1; border: none; }\n"
                                       "QScrollArea > QWidget { background-color: %1; }")
                            .arg(COR_FUNDO) +
                        theme_constants::estilo_tooltip_widget());
  area_imagem = new AreaImagemAmpliada;
  scroll->setWidget(area_imagem);
  // Both objects are watched because the wheel event goes to the picture when the cursor is over
  // it and to the viewport when it is over the margin.
  scroll->viewport()->installEventFilter(this);
  area_imagem->installEventFilter(this);

  fila->addWidget(btn_anterior);
  fila->addWidget(scroll, 1);
  fila->addWidget(btn_proximo);
  layout->addLayout(fila, 1);

  connect(btn_anterior, &QPushButton::clicked, this, [this] { guarda::executar([this] { passar(-1); }); });
  connect(btn_proximo, &QPushButton::clicked, this, [this] { guarda::executar([this] { passar(1); }); });

  // Both callbacks are needed because calling an empty std::function throws. Without them
  // chk_selecionado stays null, which is what the other methods test.
  if (fn_get_checked && fn_set_checked) {
    auto* fila_marcado = new QHBoxLayout;
    fila_marcado->setContentsMargins(48, 2, 48, 4);
    chk_selecionado = new QCheckBox(QStringLiteral("Selecionado"), this);
    chk_selecionado->setFocusPolicy(Qt::NoFocus);
    chk_selecionado->setStyleSheet(estilo_selecionado());
    fila_marcado->addStretch(1);
    fila_marcado->addWidget(chk_selecionado);
    fila_marcado->addStretch(1);
    layout->addLayout(fila_marcado);
    // The row under the picture takes its height from the picture row: the picture fits what is
    // left, or its bottom would be cut off at 1x.
    max_h = std::max(1, max_h - fila_marcado->sizeHint().height());
    atualizar_marcado();
    // The path is looked up when the box is toggled, so the mark goes to the picture shown at that
    // moment and not to the one the dialog opened with.
    connect(chk_selecionado, &QCheckBox::toggled, this, [this](bool marcado) {
      guarda::executar([&] { fn_set_checked(caminho_atual(), marcado); });
    });
  }

  base = ajustar_a_caixa(pixmap);
  exibir(1.0);
}

// Small pictures are enlarged too: in a 1126x704 box both 3000x2000 and 300x200 become 1056x704. A
// zoom of 1.0 therefore means "fits the box", not the file's own size.
QPixmap DialogoImagemAmpliada::ajustar_a_caixa(const QPixmap& pixmap) const {
  return pixmap.scaled(max_w, max_h, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void DialogoImagemAmpliada::exibir(double zoom) {
  zoom_atual = zoom;
  const Qt::ScrollBarPolicy politica = zoom > 1.0 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  scroll->setHorizontalScrollBarPolicy(politica);
  scroll->setVerticalScrollBarPolicy(politica);
  area_imagem->mostrar(base, zoom);
}

void DialogoImagemAmpliada::atualizar_marcado() {
  if (!chk_selecionado) return;
  // Without the blocker, setChecked() would emit toggled and write the value just read back
  // through fn_set_checked.
  const QSignalBlocker bloqueio(chk_selecionado);
  chk_selecionado->setChecked(fn_get_checked(caminho_atual()));
}

void DialogoImagemAmpliada::passar(int passo) {
  const int n = static_cast<int>(lista.size());
  if (n == 0) return;
  // % keeps the sign of a negative number in C++, hence the second step: from index 0 of 5
  // entries, -1 gives -1, then 4.
  const int novo = ((indice_atual + passo) % n + n) % n;
  QPixmap pixmap = theme_constants::carregar_pixmap_ampliado(lista[novo], std::max(max_w, max_h));
  if (pixmap.isNull()) return;
  // Nothing is changed until the load has succeeded. The index goes first because the title and
  // the check box below read caminho_atual().
  indice_atual = novo;
  base = ajustar_a_caixa(pixmap);
  setWindowTitle(QFileInfo(caminho_atual()).fileName());
  exibir(1.0);
  atualizar_marcado();
}

void DialogoImagemAmpliada::aplicar_roda(int delta, QPointF pos) {
  const double anterior = zoom_atual;
  double novo = delta > 0 ? anterior * PASSO_ZOOM : anterior / PASSO_ZOOM;
  novo = std::clamp(novo, ZOOM_MINIMO, ZOOM_MAXIMO);
  // Taken after the clamp, so at either limit the factor is 1 and the view does not move.
  const double fator = novo / anterior;
  QScrollBar* h = scroll->horizontalScrollBar();
  QScrollBar* v = scroll->verticalScrollBar();
  // Read before exibir(), which changes the bars' policy and range and can move their values.
  const int h_antes = h->value();
  const int v_antes = v->value();
  // Must come before setValue(), which clamps to the current range. With pos.x() 500, a bar at 200
  // and a factor of 1.12, the point moves to 560 in the picture, so the bar goes to 260.
  exibir(novo);
  // Keeps the point under the cursor where it was.
  h->setValue(static_cast<int>(pos.x() * (fator - 1.0) + h_antes));
  v->setValue(static_cast<int>(pos.y() * (fator - 1.0) + v_antes));
}

bool DialogoImagemAmpliada::eventFilter(QObject* objeto, QEvent* evento) {
  if (evento->type() == QEvent::Wheel && (objeto == area_imagem || objeto == scroll->viewport())) {
    auto* roda = static_cast<QWheelEvent*>(evento);
    QPointF pos = roda->position();
    // Over the margin the position is in viewport coordinates, while aplicar_roda() expects those
    // of the picture.
    if (objeto != area_imagem) pos = area_imagem->mapFrom(scroll->viewport(), pos);
    guarda::executar([&] { aplicar_roda(roda->angleDelta().y(), pos); });
    // Stops the event here; otherwise the scroll area would also scroll by itself.
    return true;
  }
  return QDialog::eventFilter(objeto, evento);
}

void DialogoImagemAmpliada::keyPressEvent(QKeyEvent* evento) {
  switch (evento->key()) {
    case Qt::Key_Left:
      guarda::executar([this] { passar(-1); });
      return;
    case Qt::Key_Right:
      guarda::executar([this] { passar(1); });
      return;
    case Qt::Key_Space:
      if (chk_selecionado) {
        // toggle() emits toggled, so the key reaches fn_set_checked by the same route as a click.
        chk_selecionado->toggle();
        return;
      }
      break;
    default:
      break;
  }
  QDialog::keyPressEvent(evento);
}
