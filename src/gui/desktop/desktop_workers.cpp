#include "gui/desktop/desktop_workers.h"

#include "core/imagem/imagem_decodificar.h"
#include "core/modulo_renomear.h"
#include "platform/plataforma.h"

#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>

CosturasDesktop costuras_padrao() {
  CosturasDesktop c;
  // Cancelling shows up as an empty result, an empty list here and an empty string from the folder
  // dialog, so callers test for emptiness.
  c.escolher_arquivos = [](QWidget* pai, const QString& titulo, const QString& pasta, const QString& filtros) {
    return QFileDialog::getOpenFileNames(pai, titulo, pasta, filtros);
  };
  c.escolher_pasta = [](QWidget* pai, const QString& titulo, const QString& pasta) {
    return QFileDialog::getExistingDirectory(pai, titulo, pasta);
  };
  c.enviar_para_lixeira = [](const QString& caminho, QString* erro) {
    return plataforma::enviar_para_lixeira(caminho, erro);
  };
  // The other dialogs are the Desktop's own when no test replaces them.
  return c;
}

// A queued connection stores copies of its arguments until the receiver's thread handles them,
// which Qt can only do for registered types; without this the results would be dropped with a
// run-time warning. QImage is absent because Qt registers it itself.
void registrar_tipos_workers() {
  qRegisterMetaType<std::vector<lista_regras::MetadadosArquivo>>();
  qRegisterMetaType<modulo_revert::ResultadoDesfazer>();
  qRegisterMetaType<QList<QPair<QString, QString>>>();
}

// ---- metadata ----

WorkerMetadados::WorkerMetadados(QStringList caminhos, QSet<QString> presentes, QString sem_ext, QObject* parent)
    : WorkerBase(parent), caminhos_(std::move(caminhos)), presentes_(std::move(presentes)), sem_ext_(std::move(sem_ext)) {
  precarregar = [](const QStringList& lista, const std::atomic<bool>* parar) {
    modulo_renomear::_precarregar_datas_batch(lista, parar);
  };
}

void WorkerMetadados::executar() {
  std::vector<lista_regras::MetadadosArquivo> registros;
  // The dates of videos and HEIC/HEIF first, in batches, so each file below finds its date cached.
  QStringList com_data;
  for (const QString& c : caminhos_)
    if (lista_regras::data_via_cache(c)) com_data.append(c);
  if (!com_data.isEmpty() && precarregar) {
    try {
      precarregar(com_data, flag_parar().get());
    } catch (...) {
    }
  }
  const int total = static_cast<int>(caminhos_.size());
  registros.reserve(caminhos_.size());
  for (int i = 0; i < total; ++i) {
    if (parado()) return;
    const QString& caminho = caminhos_[i];
    try {
      if (!QFileInfo(caminho).isFile()) continue;
      const QString chave = lista_regras::chave_caminho(caminho);
      if (presentes_.contains(chave)) continue;
      presentes_.insert(chave);  // the same file twice in one add gives one row
      registros.push_back(lista_regras::obter_metadata_arquivo(caminho, sem_ext_));
    } catch (...) {
    }
    if (i % 50 == 0) emit progresso(i + 1, total);
  }
  emit concluido(registros);
}

// ---- Recycle Bin ----

WorkerLixeira::WorkerLixeira(QStringList caminhos, Lixeira lixeira, QObject* parent)
    : WorkerBase(parent), caminhos_(std::move(caminhos)), lixeira_(std::move(lixeira)) {}

void WorkerLixeira::executar() {
  QStringList enviados;
  QList<QPair<QString, QString>> falhas;
  for (const QString& caminho : caminhos_) {
    // A stop leaves the remaining files where they are; those already in the bin are reported.
    if (parado()) break;
    QString erro;
    bool ok = false;
    try {
      ok = lixeira_ && lixeira_(caminho, &erro);
    } catch (const std::exception& e) {
      erro = QString::fromUtf8(e.what());
    } catch (...) {
      erro = QStringLiteral("falha desconhecida");
    }
    if (ok)
      enviados.append(caminho);
    else
      falhas.append({QFileInfo(caminho).fileName(), erro});
  }
  emit concluido(enviados, falhas);
}

// ---- work off the GUI thread ----

void esperar_fora_da_tela(const std::function<void()>& tarefa) {
  std::unique_ptr<WorkerFuncao> thread(novo_worker<WorkerFuncao>(QStringLiteral("fora_da_tela"), [&tarefa] { tarefa(); }));
  QEventLoop laco;
  // Queued (the thread emits it): delivered inside exec() even when the work ends first.
  QObject::connect(thread.get(), &QThread::finished, &laco, &QEventLoop::quit);
  thread->start();
  laco.exec(QEventLoop::ExcludeUserInputEvents);
  thread->wait();  // also when the loop did not run (the program is quitting)
}

// ---- undo ----

QStringList caminhos_de_volta(const std::vector<modulo_revert::PassoRevert>& passos) {
  QStringList l;
  // Appends the value only when it is a string under an existing key, so an odd journal entry is
  // passed over. The contains() test has to come first: operator[] on a const JSON object must not
  // be given a missing key.
  auto texto = [&](const ordered_json& o, const char* chave) {
    if (o.is_object() && o.contains(chave) && o[chave].is_string()) l << QString::fromStdString(o[chave].get<std::string>());
  };
  for (const auto& passo : passos) {
    if (!passo.is_object()) continue;
    // Both lists hold objects whose "antigo" is the path before the step: {"antigo": "C:/f/a.jpg"}
    // adds C:/f/a.jpg. Paths are not deduplicated across the lists.
    for (const char* lista : {"convertidos_caminhos", "renomeados_caminhos"})
      if (passo.contains(lista) && passo[lista].is_array())
        for (const auto& par : passo[lista]) texto(par, "antigo");
    if (passo.contains("refugo_origem_destino") && passo["refugo_origem_destino"].is_array())
      for (const auto& par : passo["refugo_origem_destino"]) texto(par, "origem");
    // These entries are bare strings, unlike the objects of the lists above.
    if (passo.contains("refugo_caminhos") && passo["refugo_caminhos"].is_array())
      for (const auto& c : passo["refugo_caminhos"])
        if (c.is_string()) l << QString::fromStdString(c.get<std::string>());
  }
  return l;
}

WorkerDesfazer::WorkerDesfazer(std::vector<modulo_revert::PassoRevert> passos, QObject* parent, LeitorMetadados leitor)
    : WorkerBase(parent), passos_(std::move(passos)), leitor_(std::move(leitor)) {}

void WorkerDesfazer::executar() {
  modulo_revert::ResultadoDesfazer r;
  try {
    r = modulo_revert::desfazer_ultima_execucao(passos_);
    // Emptied here: writing re-reads the old journal first, as slow for a large run as the
    // undo's own read of it.
    if (r.ok) modulo_revert::limpar_revert();
    // The rows put back read their capture dates from the date cache: fill it here, in one
    // batch, rather than with one ExifTool run per HEIC or video on the GUI thread.
    if (r.ok) {
      const QStringList de_volta = caminhos_de_volta(passos_);
      modulo_renomear::_precarregar_datas_batch(de_volta);
      // The disk checks and records of the rows to put back, here rather than one by one on
      // the GUI thread.
      if (leitor_)
        for (const QString& c : de_volta)
          if (!c.isEmpty() && QFileInfo(c).isFile()) metadados.insert(lista_regras::chave_caminho(c), leitor_(c));
    }
  } catch (const std::exception& e) {
    r.ok = false;
    r.erro = QString::fromUtf8(e.what());
  }
  emit concluido(r);
}

// ---- preview ----

WorkerPrevia::WorkerPrevia(QString caminho, int lado_minimo, QObject* parent)
    : WorkerBase(parent), caminho_(std::move(caminho)), lado_minimo_(lado_minimo) {}

void WorkerPrevia::executar() {
  QImage imagem;
  imagem::OpcoesDecodificacao opcoes;
  opcoes.em_pe = true;
  opcoes.lado_minimo = lado_minimo_;
  opcoes.ler_metadados = false;
  if (auto d = imagem::decodificar(caminho_, opcoes)) imagem = imagem::para_qimage(std::move(*d));
  if (imagem.isNull()) {
    // The picture layer's own reader failed: Qt's, with its size checked before reading.
    QImageReader leitor(caminho_);
    leitor.setAutoTransform(true);
    imagem = leitor.read();
  }
  if (!imagem.isNull()) imagem = imagem.convertToFormat(QImage::Format_RGB888);
  emit concluido(imagem);
}
