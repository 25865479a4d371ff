// Work-file save and open at the size of a large face run, with the peer figures of the same
// document written and parsed directly; the open through the Desktop until its rows are built,
// with its longest GUI stall; and the open of a few HEIC files beside the dialog add of the same
// files.
#include "core/fluxo_trabalho.h"
#include "gui/desktop/desktop.h"
#include "gui/desktop/gerenciador_fluxo_trabalho.h"
#include "gui/facial/tela_facial_grupos.h"
#include "platform/plataforma.h"
#include "../apoio/apoio_bench.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using apoio_bench::mediana;

double ms(const std::function<void()>& fn) {
  QElapsedTimer t;
  t.start();
  fn();
  return t.nsecsElapsed() / 1e6;
}

bool gravar_documento(const QString& caminho, const ordered_json& doc) {
  const std::string s = json_util::dump_diario(doc);
  return plataforma::escrever_arquivo_atomico(caminho, QByteArray(s.data(), static_cast<qsizetype>(s.size())));
}

int grupos_na_aba(Desktop& d) {
  auto* tela = qobject_cast<TelaFacialGrupos*>(d._tela_facial);
  return tela ? static_cast<int>(tela->_grupos_ui.size()) : -1;
}

struct Abertura {
  double retorno_ms = 0;  // until the open call returned
  double linhas_ms = 0;   // until every row was built and shown
  double parada_ms = 0;   // the longest gap of the heartbeat meanwhile
};

// Opens the work file through the Desktop's open button from the event loop and waits for its rows.
Abertura abrir_pelo_desktop(Desktop& d, apoio_bench::Batimento& b, int linhas_esperadas) {
  QApplication::processEvents();
  b.zerar();
  Abertura r;
  QElapsedTimer t;
  t.start();
  bool feito = false;
  QTimer::singleShot(0, [&] {
    d._btn_abrir_trabalho();
    r.retorno_ms = t.nsecsElapsed() / 1e6;
    feito = true;
  });
  apoio_bench::esperar([&] {
    return feito && !GerenciadorFluxoTrabalho::_abrindo(&d) && !d._carregando_metadados() && d.estado_lista->tamanho() == linhas_esperadas &&
           d.estado_lista->tamanho() == linhas_esperadas;
  });
  r.linhas_ms = t.nsecsElapsed() / 1e6;
  QApplication::processEvents();
  b.marcar();
  r.parada_ms = static_cast<double>(b.maior);
  return r;
}

// The HEIC part: n copies of a camera HEIC, opened from a work file and added by the dialog, each
// on fresh copies (the date cache never forgets a path).
void heic(const QString& pasta, int n) {
  const QString origem = QDir(QStringLiteral(QUELTO_TESTDATA_DIR)).filePath("camera/heif/IMG_2927.HEIC");
  if (!QFileInfo::exists(origem)) {
    std::printf("HEIC part skipped: %s not found\n", qPrintable(origem));
    return;
  }
  auto copias = [&](const QString& nome_pasta) {
    const QString p = QDir(pasta).filePath(nome_pasta);
    QDir().mkpath(p);
    QStringList lista;
    for (int i = 0; i < n; ++i) {
      const QString c = QDir(p).filePath(QStringLiteral("IMG_%1.HEIC").arg(i, 4, 10, QLatin1Char('0')));
      QFile::copy(origem, c);
      lista << c;
    }
    return lista;
  };
  apoio_bench::Batimento b;
  std::vector<double> abrir_linhas, abrir_parada, abrir_retorno, add_linhas, add_parada;
  for (int rodada = 0; rodada < 3; ++rodada) {
    Desktop d;
    const QStringList arquivos = copias(QStringLiteral("heic_abrir_%1").arg(rodada));
    const QString trabalho = QDir(pasta).filePath(QStringLiteral("heic_%1.json").arg(rodada));
    gravar_documento(trabalho, fluxo_trabalho::montar_documento(arquivos, std::nullopt, fluxo_trabalho::agora()));
    costuras_fluxo().escolher_abrir = [trabalho](QWidget*, const QString&, const QString&, const QString&) {
      return trabalho;
    };
    const Abertura a = abrir_pelo_desktop(d, b, n);
    abrir_retorno.push_back(a.retorno_ms);
    abrir_linhas.push_back(a.linhas_ms);
    abrir_parada.push_back(a.parada_ms);

    Desktop d2;
    const QStringList outros = copias(QStringLiteral("heic_add_%1").arg(rodada));
    QApplication::processEvents();
    b.zerar();
    QElapsedTimer t;
    t.start();
    QTimer::singleShot(0, [&] { d2._iniciar_leitura_metadados(outros, false); });
    apoio_bench::esperar([&] { return d2.estado_lista->tamanho() == n && !d2._carregando_metadados(); });
    add_linhas.push_back(t.nsecsElapsed() / 1e6);
    QApplication::processEvents();
    b.marcar();
    add_parada.push_back(static_cast<double>(b.maior));
  }
  std::printf("open %d HEIC: call returns %7.1f ms, rows built %7.1f ms, longest GUI stall %6.1f ms; "
              "dialog add of the same: %7.1f ms, stall %6.1f ms; ratio %.2f\n",
              n, mediana(abrir_retorno), mediana(abrir_linhas), mediana(abrir_parada), mediana(add_linhas),
              mediana(add_parada), mediana(abrir_linhas) / mediana(add_linhas));
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir raiz;
  const QString pasta = raiz.path();
  apoio_bench::preparar(pasta);
  QApplication app(argc, argv);
  apoio_bench::definir_raiz_do_programa();
  const int n_caminhos = argc > 1 ? std::atoi(argv[1]) : 50000;
  const int n_rostos = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int n_heic = argc > 3 ? std::atoi(argv[3]) : 20;
  const int rodadas = 5;
  // No dialog and no box: the open button takes the file named here.
  costuras_fluxo().mensagem = [](QWidget*, const QString&, const QString&, bool) {};
  costuras_fluxo().pode_perguntar = [] { return false; };

  std::printf("making %d files in %s...\n", n_caminhos, qPrintable(pasta));
  const QString fotos = QDir(pasta).filePath(QStringLiteral("Fotos de férias"));
  QDir().mkpath(fotos);
  QStringList caminhos;
  for (int i = 0; i < n_caminhos; ++i) {
    const QString nome = QStringLiteral("IMG_%1_São.jpg").arg(i, 6, 10, QLatin1Char('0'));
    const QString c = QDir(fotos).filePath(nome);
    QFile f(c);
    f.open(QIODevice::WriteOnly);
    caminhos << c;
  }
  // The face groups: 10 faces each, spread over the listed files.
  fluxo_trabalho::SnapshotRF secao;
  secao.arquivos_analisados = caminhos;
  for (int g = 0; g * 10 < n_rostos; ++g) {
    fluxo_trabalho::GrupoRF grupo;
    grupo.nome_exibicao = g % 3 ? QString() : QStringLiteral("Pessoa %1").arg(g);
    grupo.rotulo_padrao = QStringLiteral("GR #%1").arg(g + 1, 3, 10, QLatin1Char('0'));
    for (int k = 0; k < 10 && g * 10 + k < n_rostos; ++k) {
      const QString c = caminhos[(g * 37 + k * 101) % caminhos.size()];
      grupo.rostos.append({c, {k, 2 * k, 100 + k, 120 + k}, 0.5 + k / 37.0});
      if (!grupo.arquivos.contains(c)) grupo.arquivos.append(c);
    }
    secao.grupos.append(grupo);
  }
  const QString arquivo = QDir(pasta).filePath("trabalho.json");
  const QString par = QDir(pasta).filePath("par.json");
  const ordered_json doc = fluxo_trabalho::montar_documento(caminhos, secao, fluxo_trabalho::agora());
  if (!gravar_documento(arquivo, doc)) {
    std::printf("could not write %s\n", qPrintable(arquivo));
    return 1;
  }
  costuras_fluxo().escolher_abrir = [arquivo](QWidget*, const QString&, const QString&, const QString&) {
    return arquivo;
  };

  // The open through the Desktop: the list and the face tab as the user gets them.
  Desktop d;
  apoio_bench::Batimento b;
  std::vector<double> retorno, linhas, parada;
  for (int r = 0; r < 3; ++r) {
    const Abertura a = abrir_pelo_desktop(d, b, n_caminhos);
    retorno.push_back(a.retorno_ms);
    linhas.push_back(a.linhas_ms);
    parada.push_back(a.parada_ms);
    if (grupos_na_aba(d) != static_cast<int>(secao.grupos.size()) || d._arquivo_atual != arquivo)
      std::printf("unexpected open: %d groups in the face tab\n", grupos_na_aba(d));
  }
  d._autosave_timer->stop();

  // Saves of what the open restored: the face tab holds the groups.
  std::vector<double> gui, escritor, par_escrita, abrir, par_leitura;
  for (int r = 0; r < rodadas; ++r) {
    QElapsedTimer t;
    t.start();
    GerenciadorFluxoTrabalho(&d).salvar_silencioso(arquivo);
    gui.push_back(t.nsecsElapsed() / 1e6);
    fluxo_trabalho::aguardar();
    escritor.push_back(t.nsecsElapsed() / 1e6 - gui.back());
    par_escrita.push_back(ms([&] { gravar_documento(par, doc); }));

    abrir.push_back(ms([&] {
      QString erro;
      auto a = fluxo_trabalho::ler(arquivo, &erro);
      if (!a) {
        std::printf("read failed: %s\n", qPrintable(erro));
        return;
      }
      const std::vector<bool> existe = fluxo_trabalho::verificar_caminhos(a->tv, false);
      const auto existem = std::count(existe.begin(), existe.end(), true);
      const auto restaurados = fluxo_trabalho::restaurar_grupos(a->rf ? a->rf->grupos : QList<fluxo_trabalho::GrupoRF>{});
      if (existem != n_caminhos || restaurados.grupos.size() != secao.grupos.size()) std::printf("unexpected restore\n");
    }));
    par_leitura.push_back(ms([&] { json_util::ler_arquivo(par); }));
  }
  const double g = mediana(gui), e = mediana(escritor), pe = mediana(par_escrita), a = mediana(abrir),
               pl = mediana(par_leitura);
  std::printf("document: %.1f MB, %d paths, %d faces; median of %d runs\n", QFileInfo(arquivo).size() / 1e6,
              n_caminhos, n_rostos, rodadas);
  std::printf("save, GUI part:     %8.1f ms (target <= 50 ms)\n", g);
  std::printf("save, writer part:  %8.1f ms  peer dump+atomic write %8.1f ms  ratio %.2f (target <= 2)\n", e, pe, e / pe);
  std::printf("open (read, check, path checks, groups): %8.1f ms  peer parse %8.1f ms  ratio %.2f (target <= 2)\n", a, pl,
              a / pl);
  std::printf("open through the Desktop (median of 3): call returns %8.1f ms, rows built %8.1f ms, "
              "longest GUI stall %6.1f ms (target <= 250 ms)\n",
              mediana(retorno), mediana(linhas), mediana(parada));
  std::fflush(stdout);
  if (n_heic > 0) heic(pasta, n_heic);
  fluxo_trabalho::encerrar();
  return 0;
}
