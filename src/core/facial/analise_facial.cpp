/*
 * Turns pictures, or faces stored earlier, into groups of similar faces. The analysis expands its
 * sources into files, sends them in batches through worker pools and gathers the answers in
 * Coleta; files left over by a broken pool are tried again one at a time. The filter sets low
 * scores aside and computes new vectors for the other faces in this process. Both routes end in
 * _agrupar, which needs the vectors as one matrix whose rows follow the order of the faces.
 * Stopping either run early still groups what was gathered.
 */
#include "core/facial/analise_facial.h"

#include "core/facial/agrupamento_facial.h"
#include "core/imagem/imagem_decodificar.h"
#include "utils/utils.h"

#include <QDir>
#include <QFileInfo>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>
#include <utility>

namespace modulo_facial {
namespace {

auto log() {
  static auto l = utils::logger("core.analise_facial");
  return l;
}

QString nome_base(const QString& caminho) { return QFileInfo(caminho).fileName(); }

// Exceptions from the callback end here, so a failing progress display can't abort a long run.
void progresso(const CallbackProgresso& cb, int atual, int total, const QString& nome) {
  if (!cb) return;
  try {
    cb(atual, total, nome);
  } catch (const std::exception& e) {
    log()->error(std::string("Falha no aviso de progresso: ") + e.what());
  } catch (...) {
    log()->error("Falha no aviso de progresso");
  }
}

// A check that throws counts as "go on": the run stops only on a clear true.
bool interrompido(const VerificarInterrupcao& vi) {
  if (!vi) return false;
  try {
    return vi();
  } catch (...) {
    log()->error("Falha na verificação de interrupção");
    return false;
  }
}

// Keeps the order of the sources and sorts only within each folder. A path that is not a folder
// passes through unchecked, even when nothing exists there, and a file named twice stays twice.
QStringList expandir_origens(const QStringList& origens) {
  QStringList arquivos;
  for (const QString& o : origens) {
    const QFileInfo info(o);
    if (info.isDir()) {
      QDir pasta(o);
      if (!pasta.isReadable()) {
        log()->warn("Pasta ilegível ignorada: " + o.toStdString());
        continue;
      }
      QStringList nomes = pasta.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
      std::sort(nomes.begin(), nomes.end());  // plain character order
      for (const QString& n : nomes) arquivos << pasta.filePath(n);
    } else {
      arquivos << o;
    }
  }
  return arquivos;
}

// The run's gathered faces and vectors.
struct Coleta {
  std::vector<RegistroRosto> rostos;
  // Row i, dim floats long, belongs to rostos[i]; both grow together in integrar.
  std::vector<float> vetores;
  // 0 until the first face or pool sets it; after that each vector must have this length, or the
  // rows of vetores would shift.
  int dim = 0;
  ContadoresAnalise contadores;

  // A file without faces adds nothing, not even to arquivos_processados, which therefore counts
  // files with detections.
  void integrar(const QString& caminho, std::vector<RostoDetectado>&& detectados) {
    if (detectados.empty()) return;
    ++contadores.arquivos_processados;
    for (auto& f : detectados) {
      if (dim == 0) dim = static_cast<int>(f.embedding.size());
      if (static_cast<int>(f.embedding.size()) != dim) continue;  // the pool already checks this
      RegistroRosto r;
      r.caminho = caminho;
      r.bbox = f.bbox;
      r.score = f.score;
      r.embedding_idx = static_cast<int>(rostos.size());
      vetores.insert(vetores.end(), f.embedding.begin(), f.embedding.end());
      rostos.push_back(std::move(r));
      ++contadores.rostos_encontrados;
    }
  }
};

int threads_por_trabalhador(int trabalhadores) {
  // hardware_concurrency may return 0 when the count is unknown. With 8 cores, 4 workers get 2
  // threads each; with 2 cores the division gives 0 and is raised to 1.
  const int nucleos = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return std::max(1, nucleos / std::max(1, trabalhadores));
}

// One file alone in a pool of one process.
void tentar_sozinho(const QString& caminho, const OpcoesAnalise& opcoes, const ParametrosTrabalhador& parametros,
                    Coleta& coleta, const VerificarInterrupcao& vi) {
  // With a single file in the pool, a second break can only be put down to that file. Passing
  // coleta.dim holds its vectors to the length already gathered.
  PoolTrabalhadores pool(opcoes.pool, parametros, 1, coleta.dim);
  const PoolTrabalhadores::Fim fim = pool.executar(
      {caminho}, [&](int, std::vector<RostoDetectado>&& rostos) { coleta.integrar(caminho, std::move(rostos)); },
      [&] { return interrompido(vi); });
  if (fim == PoolTrabalhadores::Fim::modelo_falhou) throw ErroAnaliseFacial(pool.motivo().toStdString());
  if (fim != PoolTrabalhadores::Fim::quebrado) return;
  ++coleta.contadores.erros_leitura;
  // Running out of time counts as a read error but does not list the file as corrupt.
  if (pool.por_tempo()) {
    log()->error("Tempo esgotado na nova tentativa de " + nome_base(caminho).toStdString());
    return;
  }
  // The caller must have put a list in corrompidos, since the optional is dereferenced without a
  // test.
  coleta.contadores.corrompidos->append(caminho);
  log()->warn("Corrompido: " + nome_base(caminho).toStdString());
}

}  // namespace

void _agrupar(ResultadoAnaliseFacial& r, const std::vector<RegistroRosto>& rostos, const std::vector<float>& vetores,
              int dim, int hash_level, int threads) {
  r.grupos.clear();
  r.mapa_arquivos.clear();
  r.contadores.grupos_encontrados = 0;
  const int n = static_cast<int>(rostos.size());
  if (n == 0 || dim <= 0) return;
  // Works on a copy, so the caller's vectors keep their own lengths.
  std::vector<float> unit(vetores.begin(), vetores.begin() + static_cast<size_t>(n) * dim);
  for (int i = 0; i < n; ++i) {
    double s = 0;
    float* a = unit.data() + static_cast<size_t>(i) * dim;
    for (int k = 0; k < dim; ++k) s += static_cast<double>(a[k]) * a[k];
    const double norma = std::sqrt(s);
    // A zero vector stays zero instead of being divided by 0. Its squared distance to a unit
    // vector is 1, above the largest eps squared, about 0.96 at level 20.
    if (norma > 0)
      for (int k = 0; k < dim; ++k) a[k] = static_cast<float>(a[k] / norma);
  }
  // For unit vectors the squared distance is 2 (1 - cosine), so a cosine distance t becomes
  // sqrt(2t). Level 1 gives t = 0.2 and eps of about 0.632.
  const double eps = std::sqrt(2.0 * _mapear_hash_level_para_eps(hash_level));
  const std::vector<int> rotulos = agrupamento_facial::componentes(unit, n, dim, eps, threads);

  // Labels are the lowest face index of each component: sorting by (size desc, label) is the
  // order "largest first, ties by lowest face index".
  std::map<int, std::vector<int>> por_rotulo;
  for (int i = 0; i < n; ++i) por_rotulo[rotulos[i]].push_back(i);
  std::vector<std::pair<int, std::vector<int>>> ordem(por_rotulo.begin(), por_rotulo.end());
  // The map already yields labels in rising order, and a stable sort keeps that order among groups
  // of equal size.
  std::stable_sort(ordem.begin(), ordem.end(),
                   [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });

  std::set<std::pair<QString, std::array<int, 4>>> vistos;
  std::vector<bool> mantido(n, false);
  for (const auto& [rotulo, membros] : ordem) {
    GrupoMotor g;
    for (int i : membros) {
      const auto chave = std::make_pair(rostos[i].caminho, rostos[i].bbox);
      // Groups are visited in final order, so the copy in the earliest group stays and later ones
      // go.
      if (!vistos.insert(chave).second) {
        log()->warn("Rosto repetido descartado: " + nome_base(rostos[i].caminho).toStdString());
        continue;
      }
      mantido[i] = true;
      g.rostos.push_back(rostos[i]);
    }
    // Can happen when each face of the group repeats one already kept.
    if (g.rostos.empty()) continue;
    std::set<QString> arquivos;
    for (const auto& f : g.rostos) arquivos.insert(f.caminho);
    for (const auto& a : arquivos) g.arquivos << a;
    r.grupos.push_back(std::move(g));
  }
  // Runs over the faces again so that each file's list follows gathering order, not group order.
  for (int i = 0; i < n; ++i)
    if (mantido[i]) r.mapa_arquivos[rostos[i].caminho].push_back(rostos[i]);
  r.contadores.grupos_encontrados = static_cast<int>(r.grupos.size());
}

double _mapear_hash_level_para_eps(double hash_level) {
  // Clamps before the cast because converting a double outside int's range is undefined. NaN and
  // infinities become level 1, and 7.9 becomes 7.
  int nivel = std::isfinite(hash_level) ? static_cast<int>(std::clamp(hash_level, -1e6, 1e6)) : 1;
  nivel = std::clamp(nivel, 1, 20);
  // Twenty levels make 19 equal steps from 0.2 to 0.48; level 10 gives about 0.333.
  return 0.2 + (nivel - 1) * 0.01473684210526316;
}

ResultadoAnaliseFacial _logica_reconhecimento_facial(const QStringList& lista_origens, float score_threshold,
                                                     bool pular_ja_tagueados, int hash_level,
                                                     const CallbackProgresso& callback_progresso,
                                                     const VerificarInterrupcao& verificar_interrupcao,
                                                     const OpcoesAnalise& opcoes) {
  log()->info("Iniciando análise facial (limiar " + std::to_string(score_threshold) + ", nível " +
              std::to_string(hash_level) + ")");
  imagem::definir_aceitar_truncadas(true);
  QString erro;
  const auto modelos = garantir_modelos(&erro);
  if (!modelos) throw ErroAnaliseFacial(erro.toStdString());
  const QString pasta_temp = PASTA_TEMP();
  if (pasta_temp.isEmpty()) log()->warn("Pasta de fragmentos faciais indisponível; os recortes não serão gravados.");

  const QStringList arquivos = expandir_origens(lista_origens);
  const int total = static_cast<int>(arquivos.size());
  Coleta coleta;
  // An empty list, not an absent one: tentar_sozinho appends to it.
  coleta.contadores.corrompidos = QStringList{};
  ParametrosTrabalhador parametros;
  parametros.score_threshold = score_threshold;
  parametros.detector = modelos->detector;
  parametros.reconhecedor = modelos->reconhecedor;
  parametros.threads = threads_por_trabalhador(opcoes.trabalhadores);
  parametros.pasta_fragmentos = pasta_temp;
  parametros.pular_ja_tagueados = pular_ja_tagueados;

  // A step of 0 would keep the loop on the same batch for ever.
  const int tamanho_lote = std::max(1, opcoes.tamanho_lote);
  int feitos = 0;
  // Each batch gets a new pool, so a broken one affects at most its own files. 45 files in batches
  // of 20 run as 20, 20 and 5.
  for (int inicio = 0; inicio < total && !interrompido(verificar_interrupcao); inicio += tamanho_lote) {
    const QStringList lote = arquivos.mid(inicio, tamanho_lote);
    std::vector<bool> concluido(lote.size(), false);
    PoolTrabalhadores::Fim fim;
    {
      // The inner block destroys this pool before tentar_sozinho starts another for the files left
      // over.
      PoolTrabalhadores pool(opcoes.pool, parametros, opcoes.trabalhadores, coleta.dim);
      fim = pool.executar(
          lote,
          [&](int i, std::vector<RostoDetectado>&& rostos) {
            // Marks the file as answered, even with no faces, so a later break of the pool does
            // not send it round again and add its faces twice.
            concluido[i] = true;
            ++feitos;
            coleta.integrar(lote[i], std::move(rostos));
            progresso(callback_progresso, feitos, total, nome_base(lote[i]));
          },
          [&] { return interrompido(verificar_interrupcao); });
      if (fim == PoolTrabalhadores::Fim::modelo_falhou) throw ErroAnaliseFacial(pool.motivo().toStdString());
      // Carries the vector length into the next batch's pool, even if no face has been gathered
      // yet.
      if (pool.dimensao() > 0) coleta.dim = pool.dimensao();
    }
    // Leaves the loop only; the faces gathered so far are still grouped below.
    if (fim == PoolTrabalhadores::Fim::interrompido) break;
    if (fim == PoolTrabalhadores::Fim::quebrado) {
      const auto restantes = std::count(concluido.begin(), concluido.end(), false);
      log()->warn("Pool quebrado; " + std::to_string(restantes) + " arquivo(s) para tentar de novo um a um");
      for (qsizetype i = 0; i < lote.size(); ++i) {
        if (concluido[i]) continue;
        if (interrompido(verificar_interrupcao)) break;
        // Counted before the attempt, so progress moves on whether or not the file can be read.
        ++feitos;
        tentar_sozinho(lote[i], opcoes, parametros, coleta, verificar_interrupcao);
        progresso(callback_progresso, feitos, total, nome_base(lote[i]));
      }
    }
  }

  ResultadoAnaliseFacial r;
  // Must come before _agrupar, which writes grupos_encontrados into these same counters.
  r.contadores = coleta.contadores;
  _agrupar(r, coleta.rostos, coleta.vetores, coleta.dim, hash_level, opcoes.threads_agrupamento);
  log()->info("Análise facial concluída: " + std::to_string(r.contadores.rostos_encontrados) + " rosto(s), " +
              std::to_string(r.contadores.grupos_encontrados) + " grupo(s)");
  return r;
}

ResultadoAnaliseFacial _filtrar_fragmentos(const std::vector<RegistroRosto>& rostos_entrada, float score_threshold,
                                           int hash_level, const CallbackProgresso& callback_progresso,
                                           const VerificarInterrupcao& verificar_interrupcao) {
  imagem::definir_aceitar_truncadas(true);
  QString erro;
  const auto caminho_rec = garantir_reconhecedor(&erro);
  // The recogniser is obtained and loaded before any face is looked at, so a failure here throws
  // instead of returning a partial result.
  if (!caminho_rec) throw ErroAnaliseFacial(erro.toStdString());
  std::unique_ptr<ReconhecedorRostos> rec;
  try {
    rec = criar_reconhecedor_sf(*caminho_rec);
  } catch (const std::exception& e) {
    log()->critical(std::string("Falha ao carregar o reconhecedor facial: ") + e.what());
    throw ErroAnaliseFacial(e.what());
  }

  ResultadoAnaliseFacial r;
  const int total = static_cast<int>(rostos_entrada.size());
  std::vector<RegistroRosto> abaixo;
  // Faces to re-embed, gathered by picture so each picture is decoded once per run.
  std::vector<QString> ordem_arquivos;
  std::map<QString, std::vector<int>> por_arquivo;
  for (int i = 0; i < total; ++i) {
    const RegistroRosto& f = rostos_entrada[i];
    // Tested before the file is, so a low-scoring face is kept even when its picture is gone. A
    // face that passes the score but has no file is left out of the result.
    if (f.score < score_threshold) {
      abaixo.push_back(f);
      continue;
    }
    if (f.caminho.isEmpty() || !QFileInfo(f.caminho).isFile()) continue;
    auto [it, novo] = por_arquivo.try_emplace(f.caminho);
    // The map sorts by path; this list keeps the order in which pictures first appear.
    if (novo) ordem_arquivos.push_back(f.caminho);
    it->second.push_back(i);
  }

  // Indexed like rostos_entrada; an entry still empty after the loop means no vector was obtained,
  // and that face is left out.
  std::vector<std::vector<float>> vetores(total);
  int tratados = 0;
  bool parou = false;
  for (const QString& caminho : ordem_arquivos) {
    if (parou) break;
    const std::vector<int>& indices = por_arquivo[caminho];
    if (interrompido(verificar_interrupcao)) break;
    const cv::Mat bgr = decodificar_bgr(caminho, &erro);
    for (size_t k = 0; k < indices.size(); ++k) {
      // The check for the first face was made just before decoding, so it is not asked again.
      if (k > 0 && interrompido(verificar_interrupcao)) {
        parou = true;
        break;
      }
      const int i = indices[k];
      const RegistroRosto& f = rostos_entrada[i];
      if (bgr.empty()) {
        // Counted once per face: an unreadable picture with three stored faces adds 3.
        ++r.contadores.erros_leitura;
        log()->error("Imagem ilegível no filtro: " + nome_base(caminho).toStdString() + ": " + erro.toStdString());
      } else {
        try {
          // Cuts the box to the picture, as a Rect reaching outside the Mat would make OpenCV
          // throw. In a picture 640 wide, x from -5 to 650 becomes 0 to 640.
          const int x1 = std::clamp(f.bbox[0], 0, bgr.cols), y1 = std::clamp(f.bbox[1], 0, bgr.rows);
          const int x2 = std::clamp(f.bbox[2], 0, bgr.cols), y2 = std::clamp(f.bbox[3], 0, bgr.rows);
          if (x2 <= x1 || y2 <= y1) continue;  // an empty crop has no face
          cv::Mat face;
          // The crop is stretched to a square whatever its shape, so a 60 x 90 box loses its
          // proportions.
          cv::resize(bgr(cv::Rect(x1, y1, x2 - x1, y2 - y1)), face, cv::Size(112, 112), 0, 0, cv::INTER_LINEAR);
          cv::Mat vetor;
          rec->feature(face, vetor);
          if (vetor.empty()) continue;
          cv::Mat plano;
          // One row of one channel is contiguous, which lets the next line copy total() floats
          // from a single pointer.
          vetor.reshape(1, 1).convertTo(plano, CV_32F);
          std::vector<float> v(plano.ptr<float>(), plano.ptr<float>() + plano.total());
          normalizar(v);
          vetores[i] = std::move(v);
        } catch (const std::exception& e) {
          // An exception costs this face only; the loop goes on to the next.
          ++r.contadores.erros_leitura;
          log()->error("Erro no fragmento de " + nome_base(caminho).toStdString() + ": " + e.what());
        }
      }
      progresso(callback_progresso, ++tratados, total, nome_base(caminho));
    }
  }

  std::vector<RegistroRosto> validos;
  std::vector<float> matriz;
  std::set<QString> arquivos;
  for (int i = 0; i < total; ++i) {
    if (vetores[i].empty()) continue;
    RegistroRosto f = rostos_entrada[i];
    // Replaces the index from the earlier run, which pointed into another matrix. Rows are
    // numbered without gaps because faces lacking a vector are skipped.
    f.embedding_idx = static_cast<int>(validos.size());
    matriz.insert(matriz.end(), vetores[i].begin(), vetores[i].end());
    arquivos.insert(f.caminho);
    validos.push_back(std::move(f));
  }
  r.contadores.rostos_encontrados = static_cast<int>(validos.size());
  r.contadores.arquivos_processados = static_cast<int>(arquivos.size());
  // Has to run before the low-score group is added, since it clears grupos first.
  _agrupar(r, validos, matriz, rec->dimensao(), hash_level, 0);
  // These faces are added after clustering, so they stay out of mapa_arquivos and always form the
  // last group.
  if (!abaixo.empty()) {
    GrupoMotor g;
    // Copied, not moved, because the closing log line still reads the size of abaixo.
    g.rostos = abaixo;
    std::set<QString> nomes;
    for (const auto& f : abaixo) nomes.insert(f.caminho);
    for (const auto& n : nomes) g.arquivos << n;
    g.descartados = true;
    r.grupos.push_back(std::move(g));
  }
  // Counted again to include the low-score group, which _agrupar did not see.
  r.contadores.grupos_encontrados = static_cast<int>(r.grupos.size());
  log()->info("Filtro concluído: " + std::to_string(r.grupos.size()) + " grupo(s), " + std::to_string(validos.size()) +
              " rosto(s) válido(s), " + std::to_string(abaixo.size()) + " abaixo do limiar");
  return r;
}

}  // namespace modulo_facial
