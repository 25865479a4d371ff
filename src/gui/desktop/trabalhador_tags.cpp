/*
 * Reads the entries one after another and delivers the results together at the end, testing for a
 * stop before each file and once more before delivery.
 */
#include "gui/desktop/trabalhador_tags.h"

WorkerTagsLista::WorkerTagsLista(std::vector<EntradaTags> entradas, Leitor leitor,
                                 std::shared_ptr<std::atomic<bool>> parar_todos, bool relatar_progresso, QObject* parent)
    : WorkerBase(parent),
      entradas_(std::move(entradas)),
      leitor_(leitor ? std::move(leitor) : Leitor(&busca_regras::ler_tags_arquivo)),
      parar_todos_(std::move(parar_todos)),
      relatar_progresso_(relatar_progresso) {
  static const int registrado = qRegisterMetaType<std::vector<ResultadoTags>>();
  Q_UNUSED(registrado);
}

void WorkerTagsLista::executar() {
  std::vector<ResultadoTags> resultados;
  resultados.reserve(entradas_.size());
  const qsizetype total = qsizetype(entradas_.size());
  for (qsizetype i = 0; i < total; ++i) {
    if (deve_parar()) return;
    const EntradaTags& e = entradas_[size_t(i)];
    ResultadoTags r{e.indice, e.caminho, {}};
    // A throwing reader costs only its own file's tags; the entry is still delivered, with empty
    // ones.
    try {
      r.tags = leitor_(e.caminho);
    } catch (...) {
      r.tags = {};
    }
    resultados.push_back(std::move(r));
    // With 25 files this emits 4, 44 and 84, so 100 may never come and concluido marks the end.
    if (relatar_progresso_ && i % 10 == 0) emit progresso(int((i + 1) * 100 / total));
  }
  if (deve_parar()) return;
  emit concluido(resultados);
}
