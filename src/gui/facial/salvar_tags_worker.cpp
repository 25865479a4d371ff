#include "gui/facial/salvar_tags_worker.h"

#include "core/modulo_facial_tags.h"
#include "utils/guarda.h"
#include "utils/utils.h"

namespace {

auto& log() {
  static auto l = utils::logger("gui.facial.salvar_tags");
  return l;
}

// Set order is arbitrary, so the result is sorted to make it repeatable. Old {Ana, Bia} and new
// {Ana, Caio} give Bia to remove and Caio to add.
QStringList menos(const QSet<QString>& a, const QSet<QString>& b) {
  QStringList saida;
  for (const QString& n : a)
    if (!b.contains(n)) saida << n;
  saida.sort();
  return saida;
}

}  // namespace

SalvarTagsCompletoWorker::SalvarTagsCompletoWorker(std::vector<edicao_grupos::EntradaDiferenca> diferenca,
                                                   QObject* parent)
    : WorkerBase(parent), diferenca_(std::move(diferenca)) {}

void SalvarTagsCompletoWorker::executar() {
  int gravados = 0;
  int falhas = 0;
  // `terminado` comes whatever happens to the loop: the tab's overlay and pending write wait for it.
  guarda::executar([&] {
    const int total = int(diferenca_.size());
    for (int i = 0; i < total; ++i) {
      if (parado()) break;
      const auto& e = diferenca_[size_t(i)];
      // Names whose only change is their letter case are removed and added again in one pass.
      const QStringList remover = menos(e.antigos, e.novos);
      const QStringList adicionar = menos(e.novos, e.antigos);
      try {
        const auto r = modulo_facial::_atualizar_nomes_no_arquivo(e.caminho, remover, adicionar);
        gravados += int(r.gravados.size());
        falhas += int(r.falhas.size());
      } catch (const std::exception& ex) {
        log()->error("Falha ao gravar nomes em {}: {}", e.caminho.toStdString(), ex.what());
        ++falhas;
      }
      emit progresso(i + 1, total);
    }
  });
  emit terminado(gravados, falhas);
}
