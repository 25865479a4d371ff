// The Desktop's work-file hooks: header buttons, the first-load prompt and the autosave.
#include "gui/desktop/desktop.h"
#include "gui/desktop/desktop_fluxo.h"
#include "gui/facial/tela_facial_grupos.h"

#include <charconv>
#include "gui/desktop/gerenciador_fluxo_trabalho.h"
#include "utils/guarda.h"

#include <QPointer>
#include <QTimer>

void Desktop::_btn_abrir_trabalho() { GerenciadorFluxoTrabalho(this).abrir(this); }

void Desktop::_btn_salvar_trabalho() {
  if (_arquivo_atual.isEmpty()) {
    _btn_salvar_como_trabalho();
    return;
  }
  GerenciadorFluxoTrabalho(this).salvar_direto(_arquivo_atual, this);
}

void Desktop::_btn_salvar_como_trabalho() {
  QPointer<Desktop> eu(this);
  // The file becomes current once the writer reports it written; a failed save changes nothing.
  GerenciadorFluxoTrabalho(this).salvar(this, [eu](const QString& caminho) {
    if (!eu) return;
    eu->_arquivo_atual = caminho;
    eu->_autosave_prompt_feito = true;
  });
}

void Desktop::_autosave() {
  if (!_arquivo_atual.isEmpty()) GerenciadorFluxoTrabalho(this).salvar_silencioso(_arquivo_atual);
}

void Desktop::_verificar_primeira_carga() {
  // A workspace that is not on screen asks nothing: a save dialog over a hidden page (a build
  // without a window, the list filled by another screen) would block on a dialog nobody expects.
  if (!_arquivo_atual.isEmpty() || _autosave_prompt_feito || !isVisible()) return;
  if (!GerenciadorFluxoTrabalho::_pode_perguntar()) return;
  _autosave_prompt_feito = true;
  QTimer::singleShot(400, this, [this] {
    guarda::executar([this] {
      if (isVisible() && _arquivo_atual.isEmpty()) _btn_salvar_como_trabalho();
    });
  });
}

void Desktop::_agendar_autosave() {
  if (!_arquivo_atual.isEmpty() && _autosave_timer) _autosave_timer->start();
}

namespace desktop_fluxo {

namespace {

// The score as the number it was read as: the shortest text of the float, read as a double, so a
// score of 0.9 read from a file is written back as 0.9, not 0.8999999761581421.
double como_double(float valor) {
  char texto[32];
  const auto r = std::to_chars(texto, texto + sizeof texto, valor);
  double d = valor;
  std::from_chars(texto, r.ptr, d);
  return d;
}

}  // namespace

fluxo_trabalho::SnapshotRF snapshot_de_grupos(const ListaGrupos& grupos, const QSet<QString>& arquivos_analisados,
                                              const QHash<QString, QSet<QString>>* nomes_gravados) {
  fluxo_trabalho::SnapshotRF s;
  if (nomes_gravados) {
    fluxo_trabalho::NomesGravados nomes;
    for (auto& [caminho, lista] : edicao_grupos::nomes_gravados_ordenados(*nomes_gravados)) nomes.insert(caminho, lista);
    s.nomes_gravados = std::move(nomes);
  }
  s.arquivos_analisados = QStringList(arquivos_analisados.cbegin(), arquivos_analisados.cend());
  s.arquivos_analisados.sort();
  s.grupos.reserve(grupos.size());
  for (const GrupoRostos& g : grupos) {
    fluxo_trabalho::GrupoRF r;
    r.nome_exibicao = g.nome_exibicao.value_or(QString());
    r.rotulo_padrao = g.rotulo_padrao.value_or(QString());
    r.fundido = g.eh_fundido();
    r.avulsos = g.eh_avulsos();
    r.nomes = g.nomes;
    r.arquivos = g.arquivos;
    r.rostos.reserve(g.rostos.size());
    for (const RegistroRosto& f : g.rostos) r.rostos.append({f.caminho, f.bbox, como_double(f.score)});
    s.grupos.append(std::move(r));
  }
  return s;
}

edicao_grupos::Restauracao preparar_restauracao(const fluxo_trabalho::SecaoRF& secao) {
  return TelaFacialGrupos::_preparar_restauracao(
      fluxo_trabalho::secao_para_json(secao.arquivos_analisados, secao.arquivos_tv, secao.grupos, secao.nomes_gravados));
}

bool aplicar_restauracao(Desktop& desktop, edicao_grupos::Restauracao restauracao, const QString& caminho) {
  auto* tela = qobject_cast<TelaFacialGrupos*>(desktop._tela_facial);
  if (!tela) return false;
  tela->_aplicar_restauracao(std::move(restauracao), caminho);
  return true;
}

}  // namespace desktop_fluxo

std::optional<fluxo_trabalho::SnapshotRF> Desktop::_snapshot_rf_facial() {
  auto* tela = qobject_cast<TelaFacialGrupos*>(_tela_facial);
  if (!tela) return std::nullopt;
  return desktop_fluxo::snapshot_de_grupos(tela->_grupos_ui, tela->_arquivos_analisados, &tela->_estado_tags_salvo);
}

bool Desktop::_abrir_rf_facial(const fluxo_trabalho::SecaoRF& secao, const QString& caminho) {
  // The tab restores its groups and lists the files that still exist.
  if (!qobject_cast<TelaFacialGrupos*>(_tela_facial)) return false;
  return desktop_fluxo::aplicar_restauracao(*this, desktop_fluxo::preparar_restauracao(secao), caminho);
}

bool Desktop::_gravar_tags_se_pendente_facial(int n) {
  // Only names waiting to be written make the tab answer; otherwise the Desktop confirms the save.
  auto* tela = qobject_cast<TelaFacialGrupos*>(_tela_facial);
  if (!tela || !tela->_alteracoes_nao_salvas || !tela->_algo_a_gravar()) return false;
  tela->gravar_tags_se_pendente(n);
  return true;
}
