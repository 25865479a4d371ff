/*
 * Places child items left to right and wraps them into lines, so the height depends on the width.
 * Measuring and placing share one pass, _fazer_layout, which moves items only when called from
 * setGeometry. WidgetFluxo hosts such a layout and passes its height for the current width on to
 * the layouts above it.
 */
#include "gui/desktop/flow_layout.h"

#include <QResizeEvent>
#include <QWidget>

#include <algorithm>
#include <vector>

FlowLayout::FlowLayout(QWidget* parent, int espacamento) : QLayout(parent), espacamento_(espacamento) {}

// The layout owns its items; takeAt returns null once the list is empty, which ends the loop.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { itens_.append(item); }

int FlowLayout::count() const { return static_cast<int>(itens_.size()); }

QLayoutItem* FlowLayout::itemAt(int indice) const {
  return (indice >= 0 && indice < itens_.size()) ? itens_.at(indice) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int indice) {
  return (indice >= 0 && indice < itens_.size()) ? itens_.takeAt(indice) : nullptr;
}

void FlowLayout::definir_centralizado(bool centralizado) {
  centralizado_ = centralizado;
  invalidate();
}

void FlowLayout::definir_repartir_largura(bool repartir) {
  repartir_ = repartir;
  invalidate();
}

Qt::Orientations FlowLayout::expandingDirections() const {
  return repartir_ ? Qt::Horizontal : Qt::Orientations{};
}

bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int largura) const { return _fazer_layout(QRect(0, 0, largura, 0), true); }

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  _fazer_layout(rect, false);
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

// The widest and the tallest item minimum, plus margins: enough for one item per line, not for the
// height of several lines, which heightForWidth gives.
QSize FlowLayout::minimumSize() const {
  QSize tamanho;
  for (const QLayoutItem* item : itens_) tamanho = tamanho.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return tamanho + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::_fazer_layout(const QRect& rect, bool apenas_medir) const {
  const QMargins m = contentsMargins();
  const int inicio_x = rect.x() + m.left();
  // The last pixel column that an item may cover.
  const int limite_direito = rect.right() - m.right();
  int x = inicio_x;
  int y = rect.y() + m.top();
  int altura_linha = 0;
  std::vector<std::pair<QLayoutItem*, QSize>> linha;
  // A line is placed once it is complete: its height and width are known then.
  auto colocar_linha = [&] {
    if (apenas_medir || linha.empty()) return;
    // x already includes the gap after the last item, so one gap is taken off. With 100 pixels, no
    // margins, a gap of 10 and items of 30 and 35, x is 85, usado 75 and sobra 25: centring shifts
    // the line by 12, sharing widens the items by 13 and 12.
    const int usado = x - espacamento_ - inicio_x;
    const int sobra = std::max(0, limite_direito + 1 - inicio_x - usado);
    int deslocamento = centralizado_ && !repartir_ ? sobra / 2 : 0;
    int xi = inicio_x + deslocamento;
    const int n = static_cast<int>(linha.size());
    for (int i = 0; i < n; ++i) {
      const auto& [item, dica] = linha[static_cast<size_t>(i)];
      const int dy = centralizado_ ? (altura_linha - dica.height()) / 2 : 0;
      // The spare width goes to the items in equal shares, the remainder to the first ones.
      const int extra = repartir_ ? sobra / n + (i < sobra % n ? 1 : 0) : 0;
      item->setGeometry(QRect(QPoint(xi, y + dy), QSize(dica.width() + extra, dica.height())));
      xi += dica.width() + extra + espacamento_;
    }
  };
  for (QLayoutItem* item : itens_) {
    if (centralizado_ && item->widget() && item->widget()->isHidden()) continue;  // takes no place
    const QSize dica = item->sizeHint();
    // An item too wide for an empty line stays on it, so no blank line comes before it.
    if (x + dica.width() > limite_direito && !linha.empty()) {
      // Must run before the resets below: the lambda reads x, y and altura_linha by reference.
      colocar_linha();
      linha.clear();
      x = inicio_x;
      y += altura_linha + espacamento_;
      altura_linha = 0;
    }
    linha.emplace_back(item, dica);
    x += dica.width() + espacamento_;
    altura_linha = std::max(altura_linha, dica.height());
  }
  colocar_linha();
  return y + altura_linha - rect.y() + m.bottom();
}

WidgetFluxo::WidgetFluxo(int espacamento, QWidget* parent)
    : QWidget(parent), fluxo_(new FlowLayout(this, espacamento)) {}

QSize WidgetFluxo::minimumSizeHint() const {
  // Before the widget has a width, the widest item's minimum stands in for it.
  const int largura = width() > 0 ? width() : fluxo_->minimumSize().width();
  return {fluxo_->minimumSize().width(), fluxo_->heightForWidth(largura)};
}

QSize WidgetFluxo::sizeHint() const { return minimumSizeHint(); }

void WidgetFluxo::resizeEvent(QResizeEvent* evento) {
  QWidget::resizeEvent(evento);
  const int altura = fluxo_->heightForWidth(evento->size().width());
  // Asking for a new layout only when the height changes keeps resizes within the same line count
  // from triggering another round.
  if (altura != altura_) {
    altura_ = altura;
    updateGeometry();  // one more line, or one fewer: the layouts above ask again
  }
}
