// The thumbnails grid's own state on the Desktop: the disk cache it reads and fills, what each
// grid item holds, the pixmap bytes against the budget, and the connections of its handlers.
#pragma once

#include "gui/desktop/cache_miniaturas.h"
#include "gui/desktop/desktop_base.h"
#include "gui/desktop/miniaturas_regras.h"

#include <QHash>
#include <QMetaObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct DesktopBase::EstadoMiniaturas {
  enum class Situacao : std::uint8_t {
    sem_icone,   // no picture held (never asked, or dropped far from the viewport)
    pedida,      // asked from the running load
    com_icone,   // the item shows its picture
    sem_imagem,  // decoded to nothing (RAW, damaged, video): never asked again in this grid
  };

  // Null when the private cache folder is refused: loads then decode without a cache.
  std::shared_ptr<cache_miniaturas::CacheMiniaturas> cache;
  std::vector<Situacao> situacao;  // by grid index, for the grid as last built
  std::vector<qint64> bytes;       // pixmap bytes held by index
  qint64 bytes_total = 0;
  QTimer* timer_faixa = nullptr;  // one restartable timer: scroll and resize settle, then the band loads
  bool faixa_pendente = false;    // a band request found the load ending: ask again when it has
  // The grid's selection was just mirrored into the list: the list's refresh that follows need
  // not mirror it back (one pass over every row and item saved per click on the grid).
  bool grade_ja_espelhada = false;

  void reiniciar(int n) {
    situacao.assign(static_cast<size_t>(n), Situacao::sem_icone);
    bytes.assign(static_cast<size_t>(n), 0);
    bytes_total = 0;
    faixa_pendente = false;
  }
};
