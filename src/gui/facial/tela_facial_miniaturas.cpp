// The tab's loads: thumbnails of the shared view (while the face page is current), the face icons
// of the preview grid, and the close step that stops every worker of the tab.
#include "gui/facial/tela_facial.h"
#include "gui/desktop/vista_lista_rf.h"

#include "core/facial/modulo_facial.h"
#include "gui/theme_constants.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QComboBox>
#include <QFileInfo>
#include <QListWidget>
#include <QTabWidget>
#include <QTimer>

using namespace trabalhadores_facial;

namespace {

auto log() {
  static auto l = utils::logger("gui.tela_facial");
  return l;
}

}  // namespace

// A cancelled load is not waited for: released, it ends after its file and is deleted then, and
// nothing it still queues is read (the queue it holds is its own).
void TelaFacial::_soltar_worker(WorkerBase* worker) {
  if (!worker) return;
  disconnect(worker, nullptr, this, nullptr);
  worker->soltar();
}

// The owner's stop at close: up to ms for the thread to end; one still running then is released
// (false) and its late signals no longer reach the tab.
bool TelaFacial::_parar_e_esperar_worker(WorkerBase* worker, int ms) {
  if (!worker || worker->parar_e_esperar(ms)) return true;
  log()->warn("{} não terminou em {} ms ao fechar; segue sozinho até o fim.", worker->metaObject()->className(), ms);
  _soltar_worker(worker);
  return false;
}

bool TelaFacial::_grade_atual() const { return ligacao.vista && ligacao.vista->grade_atual(); }

void TelaFacial::_vista_trocada(bool grade) {
  if (!_pagina_rostos_atual()) return;
  if (grade) _reconstruir_miniaturas_rf();
}

void TelaFacial::_tamanho_miniaturas_trocado(int tamanho) {
  if (tamanho <= 0) return;
  _thumb_rf_size = tamanho;
  _marcar_miniaturas_rf_desatualizadas();
  if (!_pagina_rostos_atual()) return;
  if (ligacao.vista) ligacao.vista->definir_tamanho_grade(tamanho);
  _reconstruir_miniaturas_rf();
}

// Only sets flags: the work waits for _reconstruir_miniaturas_rf, so several changes in a row cost
// one rebuild.
void TelaFacial::_marcar_miniaturas_rf_desatualizadas() {
  _miniaturas_rf_desatualizadas = true;
  _selecao_miniaturas_suja = true;
}

void TelaFacial::_reconstruir_miniaturas_rf() {
  if (!_miniaturas_rf_desatualizadas || !ligacao.vista) return;
  _cancelar_thumbnails_rf();
  ligacao.vista->ceder_miniaturas();
  _miniaturas_rf_desatualizadas = false;
  // The size may have changed while another page was current.
  if (ligacao.vista->tamanho_miniaturas() > 0) _thumb_rf_size = ligacao.vista->tamanho_miniaturas();
  const QStringList caminhos = _caminhos_da_lista();
  QList<EntradaGradeRF> entradas;
  entradas.reserve(caminhos.size());
  const QString dica = t("rf.tooltip_miniatura.duplo_clique");
  for (const QString& caminho : caminhos) entradas.append({caminho, QFileInfo(caminho).fileName(), dica});
  ligacao.vista->preencher_grade(entradas, _thumb_rf_size);
  _dicas_grade_feitas.clear();
  // New items carry no selection: the list's is to be mirrored again, even if it was mirrored
  // into the items just cleared.
  _selecao_miniaturas_suja = true;
  if (caminhos.isEmpty()) return;
  std::vector<std::pair<int, QString>> tarefas;
  tarefas.reserve(static_cast<size_t>(caminhos.size()));
  int linha = 0;
  for (const QString& caminho : caminhos) tarefas.emplace_back(linha++, caminho);
  _thumb_rf_fila = std::make_shared<FilaMiniaturasRF>();
  auto* w = novo_worker<ThumbnailWorkerRF>(std::move(tarefas), _thumb_rf_fila, _thumb_rf_size,
                                          costuras.decodificar_miniatura, this);
  _thumb_rf_worker = w;
  w->start();
  _thumb_rf_timer = new QTimer(this);
  _thumb_rf_timer->setInterval(15);
  connect(_thumb_rf_timer, &QTimer::timeout, this, [this] { guarda::executar([&] { _drenar_fila_rf(); }); });
  _thumb_rf_timer->start();
}

void TelaFacial::_drenar_fila_rf() {
  if (!_thumb_rf_fila) {
    if (_thumb_rf_timer) _thumb_rf_timer->stop();
    return;
  }
  for (int i = 0; i < 25; ++i) {
    auto r = _thumb_rf_fila->tirar();
    if (!r) break;
    if (r->imagem.isNull()) continue;
    if (ligacao.vista) ligacao.vista->definir_icone_grade(r->linha, r->imagem);
  }
  const bool terminou = !_thumb_rf_worker || _thumb_rf_worker->isFinished();
  if (terminou && _thumb_rf_fila->vazia()) {
    _thumb_rf_timer->stop();
    _thumb_rf_timer->deleteLater();
    _thumb_rf_timer = nullptr;
    _thumb_rf_fila.reset();
    delete _thumb_rf_worker.data();  // finished
  }
}

void TelaFacial::_cancelar_thumbnails_rf() {
  if (_thumb_rf_timer) {
    _thumb_rf_timer->stop();
    _thumb_rf_timer->deleteLater();
    _thumb_rf_timer = nullptr;
  }
  if (_thumb_rf_worker) _thumb_rf_worker->cancelar();
  _soltar_worker(_thumb_rf_worker);
  _thumb_rf_worker = nullptr;
  _thumb_rf_fila.reset();
}

void TelaFacial::_iniciar_preview(std::vector<TarefaPreview> tarefas) {
  _cancelar_preview();
  if (tarefas.empty()) return;
  _preview_fila = std::make_shared<FilaPreview>();
  auto* w = novo_worker<PreviewRostoWorker>(std::move(tarefas), _preview_fila, modulo_facial::PASTA_TEMP(), this);
  _preview_worker = w;
  w->start();
  _preview_timer = new QTimer(this);
  _preview_timer->setInterval(30);
  connect(_preview_timer, &QTimer::timeout, this, [this] { guarda::executar([&] { _drenar_fila_preview(); }); });
  _preview_timer->start();
}

void TelaFacial::_drenar_fila_preview() {
  if (!_preview_fila) {
    if (_preview_timer) _preview_timer->stop();
    return;
  }
  for (int i = 0; i < 10; ++i) {
    auto r = _preview_fila->tirar();
    if (!r) break;
    if (r->imagem.isNull()) continue;
    const QPixmap pix = QPixmap::fromImage(r->imagem);
    _cache_thumbnails.insert(chave_icone(r->caminho, r->bbox), pix);
    if (QListWidgetItem* item = lista_preview->item(r->linha)) item->setIcon(QIcon(pix));
  }
  const bool terminou = !_preview_worker || _preview_worker->isFinished();
  if (terminou && _preview_fila->vazia()) {
    _preview_timer->stop();
    _preview_timer->deleteLater();
    _preview_timer = nullptr;
    _preview_fila.reset();
    delete _preview_worker.data();  // finished
    lista_preview->doItemsLayout();
  }
}

void TelaFacial::_cancelar_preview() {
  if (_preview_timer) {
    _preview_timer->stop();
    _preview_timer->deleteLater();
    _preview_timer = nullptr;
  }
  if (_preview_worker) _preview_worker->cancelar();
  _soltar_worker(_preview_worker);
  _preview_worker = nullptr;
  _preview_fila.reset();
}

bool TelaFacial::_ha_workers_ativos() const {
  const WorkerBase* proprios[] = {_thumb_rf_worker.data(), _preview_worker.data(), _worker.data(), _leitor_nomes.data()};
  for (const WorkerBase* w : proprios)
    if (w && w->isRunning()) return true;
  return false;
}

// The loads and the name reader are cancelled and released; the run is asked to stop and waited
// for up to 500 ms (its engine kills the pool's processes at once), then released too.
void TelaFacial::_parar_workers() {
  _encerrando = true;
  _cancelar_preview();
  _cancelar_thumbnails_rf();
  if (_leitor_nomes) _leitor_nomes->cancelar();
  _soltar_worker(_leitor_nomes);
  _leitor_nomes = nullptr;
  if (!_parar_e_esperar_worker(_worker, 500)) _worker = nullptr;
}
