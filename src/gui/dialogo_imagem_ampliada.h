// Enlarged picture viewer: one picture large in a modal window, wheel zoom around the cursor,
// stepping through a list with the arrow keys or buttons and, optionally, a "Selecionado" box.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QRect>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QPushButton;
class QScrollArea;

namespace theme_constants {

using FnObterMarcado = std::function<bool(const QString& caminho)>;
using FnDefinirMarcado = std::function<void(const QString& caminho, bool marcado)>;

// Shows caminho and returns when the window is closed. Returns at once, without a window, when
// caminho is not an existing file or cannot be loaded. Entries of lista_caminhos that are not
// existing files are dropped; when caminho is not among them, the list is caminho alone. The check
// box exists only when both callbacks are given. GUI thread only.
void abrir_imagem_ampliada(QWidget* parent, const QString& caminho, const QStringList& lista_caminhos = {},
                           FnObterMarcado fn_get_checked = {}, FnDefinirMarcado fn_set_checked = {});

// Loads a picture upright for showing; a null pixmap when it cannot be loaded. lado_minimo lets a
// large JPEG decode at a reduced size that still covers that many pixels on each side.
QPixmap carregar_pixmap_ampliado(const QString& caminho, int lado_minimo = 0);

}  // namespace theme_constants

// Paints the base picture at the zoomed size; above 1x it scales only the part being painted, so
// a deep zoom never builds a pixmap larger than the box.
class AreaImagemAmpliada : public QWidget {
  Q_OBJECT
 public:
  explicit AreaImagemAmpliada(QWidget* parent = nullptr);
  void mostrar(const QPixmap& base, double zoom);

 protected:
  void paintEvent(QPaintEvent* evento) override;

 private:
  QPixmap base;
  QPixmap reduzida;  // the base scaled down once when zoom <= 1 (area averaging looks better)
  double zoom = 1.0;
};

class DialogoImagemAmpliada : public QDialog {
  Q_OBJECT
 public:
  static constexpr double ZOOM_MINIMO = 0.1;
  static constexpr double ZOOM_MAXIMO = 8.0;
  static constexpr double PASSO_ZOOM = 1.12;

  // The viewer for caminho, or nullptr when it cannot be shown (see abrir_imagem_ampliada).
  // area_disponivel stands in for the primary screen's available area (tests pass their own).
  static std::unique_ptr<DialogoImagemAmpliada> criar(QWidget* parent, const QString& caminho,
                                                      const QStringList& lista_caminhos,
                                                      theme_constants::FnObterMarcado fn_get_checked,
                                                      theme_constants::FnDefinirMarcado fn_set_checked,
                                                      std::optional<QRect> area_disponivel = std::nullopt);

  // Moves by passo through the list, wrapping at both ends; an entry that cannot be loaded leaves
  // the current picture shown.
  void passar(int passo);
  // One wheel notch at pos (in the picture area's coordinates): up when delta > 0.
  void aplicar_roda(int delta, QPointF pos);

  int indice() const { return indice_atual; }
  QString caminho_atual() const { return lista.value(indice_atual); }
  const QStringList& caminhos() const { return lista; }
  double zoom() const { return zoom_atual; }
  QSize caixa() const { return QSize(max_w, max_h); }
  QSize tamanho_base() const { return base.size(); }
  AreaImagemAmpliada* area() const { return area_imagem; }
  QScrollArea* rolagem() const { return scroll; }
  QPushButton* botao_anterior() const { return btn_anterior; }
  QPushButton* botao_proximo() const { return btn_proximo; }
  QCheckBox* caixa_selecionado() const { return chk_selecionado; }

 protected:
  void keyPressEvent(QKeyEvent* evento) override;
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  DialogoImagemAmpliada(QWidget* parent, QStringList lista, int indice, QPixmap base, int max_w, int max_h,
                        theme_constants::FnObterMarcado fn_get_checked,
                        theme_constants::FnDefinirMarcado fn_set_checked);
  void exibir(double zoom);
  void atualizar_marcado();
  QPixmap ajustar_a_caixa(const QPixmap& pixmap) const;

  QStringList lista;
  int indice_atual = 0;
  QPixmap base;
  double zoom_atual = 1.0;
  int max_w = 0;
  int max_h = 0;
  theme_constants::FnObterMarcado fn_get_checked;
  theme_constants::FnDefinirMarcado fn_set_checked;

  QScrollArea* scroll = nullptr;
  AreaImagemAmpliada* area_imagem = nullptr;
  QPushButton* btn_anterior = nullptr;
  QPushButton* btn_proximo = nullptr;
  QCheckBox* chk_selecionado = nullptr;
};
