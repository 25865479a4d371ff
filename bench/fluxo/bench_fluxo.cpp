// Work-file save and open at the size of a large face run, with the peer figures of the same
// document written and parsed directly.
#include "core/fluxo_trabalho.h"
#include "core/modulo_configuracoes.h"
#include "gui/desktop/desktop.h"
#include "gui/desktop/gerenciador_fluxo_trabalho.h"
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

// Works on its own copy, so the caller's order stays as it was. Five runs give the third value;
// the list must not be empty.
double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms(const std::function<void()>& fn) {
  QElapsedTimer t;
  t.start();
  fn();
  return t.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin when QApplication is built, so this has to be set first; it lets
  // the program run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir raiz;
  const QString pasta = raiz.path();
  apoio_bench::isolar_pastas_usuario(pasta);
  QApplication app(argc, argv);
  // applicationDirPath needs the application object, so this can't move above it, unlike the
  // folder setup.
  modulo_configuracoes::definir_app_root(QDir(QCoreApplication::applicationDirPath()).filePath("../bin"));
  // At least one path is needed whenever there are faces, since the groups below pick files modulo
  // the number of paths.
  const int n_caminhos = argc > 1 ? std::atoi(argv[1]) : 50000;
  const int n_rostos = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int rodadas = 5;

  std::printf("making %d files in %s...\n", n_caminhos, qPrintable(pasta));
  const QString fotos = QDir(pasta).filePath(QStringLiteral("Fotos de férias"));
  QDir().mkpath(fotos);
  std::vector<lista_regras::MetadadosArquivo> registros;
  QStringList caminhos;
  for (int i = 0; i < n_caminhos; ++i) {
    const QString nome = QStringLiteral("IMG_%1_São.jpg").arg(i, 6, 10, QLatin1Char('0'));
    const QString c = QDir(fotos).filePath(nome);
    QFile f(c);
    // Opening for writing is enough to create an empty file. It must exist on disk, because the
    // open phase counts the paths it finds.
    f.open(QIODevice::WriteOnly);
    caminhos << c;
    lista_regras::MetadadosArquivo r;
    r.caminho = c;
    // The key comes from the desktop's own function, so these rows are keyed as that function
    // would key them elsewhere.
    r.chave = DesktopBase::_chave_caminho(c);
    r.nome = nome;
    r.tipo = QStringLiteral("JPG");
    r.tamanho_texto = QStringLiteral("0 B");
    r.data_origem_texto = QStringLiteral("-");
    registros.push_back(r);
  }

  Desktop d;
  d._adicionar_linhas(registros);
  // The face groups: 10 faces each, spread over the listed files.
  fluxo_trabalho::SecaoRF secao;
  secao.arquivos_analisados = caminhos;
  // Groups are filled until the faces run out: 20,000 faces make 2,000 groups, and 25 would make
  // three, the last with five faces.
  for (int g = 0; g * 10 < n_rostos; ++g) {
    fluxo_trabalho::GrupoRF grupo;
    // One group in three has a name and the others only their default label, so the document holds
    // both kinds.
    grupo.nome_exibicao = g % 3 ? QString() : QStringLiteral("Pessoa %1").arg(g);
    grupo.rotulo_padrao = QStringLiteral("GR #%1").arg(g + 1, 3, 10, QLatin1Char('0'));
    for (int k = 0; k < 10 && g * 10 + k < n_rostos; ++k) {
      // The multipliers scatter a group's faces over the list: group 2, face 3 takes path 74 + 303
      // = 377.
      const QString c = caminhos[(g * 37 + k * 101) % caminhos.size()];
      grupo.rostos.append({c, {k, 2 * k, 100 + k, 120 + k}, 0.5 + k / 37.0});
      // Two faces can fall on the same file when the list is short; the file is then listed once.
      if (!grupo.arquivos.contains(c)) grupo.arquivos.append(c);
    }
    secao.grupos.append(grupo);
  }
  d._secao_rf_lida = secao;
  const QString arquivo = QDir(pasta).filePath("trabalho.json");
  const QString par = QDir(pasta).filePath("par.json");

  std::vector<double> gui, escritor, par_escrita, abrir, par_leitura;
  for (int r = 0; r < rodadas; ++r) {
    QElapsedTimer t;
    t.start();
    // The first reading is taken when the save call returns, which is how long the interface is
    // held up.
    GerenciadorFluxoTrabalho(&d).salvar_silencioso(arquivo);
    gui.push_back(t.nsecsElapsed() / 1e6);
    fluxo_trabalho::aguardar();
    // The clock keeps running through the wait, so the writer's share is the total less the first
    // part: 300 ms in all with 20 ms up front gives 280 ms. Waiting also means the file is
    // complete before it is opened below.
    escritor.push_back(t.nsecsElapsed() / 1e6 - gui.back());

    // The document is built outside the clock, so the peer pays for the text and the atomic write
    // alone.
    const ordered_json doc = fluxo_trabalho::montar_documento(
        caminhos, fluxo_trabalho::SnapshotRF{secao.arquivos_analisados, secao.grupos}, fluxo_trabalho::agora());
    par_escrita.push_back(ms([&] {
      const std::string s = json_util::dump_diario(doc);
      plataforma::escrever_arquivo_atomico(par, QByteArray(s.data(), static_cast<qsizetype>(s.size())));
    }));

    abrir.push_back(ms([&] {
      QString erro;
      auto a = fluxo_trabalho::ler(arquivo, &erro);
      if (!a) std::printf("read failed: %s\n", qPrintable(erro));
      const std::vector<bool> existe = fluxo_trabalho::verificar_caminhos(a->tv, false);
      const auto existem = std::count(existe.begin(), existe.end(), true);
      const auto restaurados = fluxo_trabalho::restaurar_grupos(a->rf->grupos);
      // Checks that the round trip kept all paths and groups. A mismatch prints a message but
      // changes neither the timing nor the exit code.
      if (existem != n_caminhos || restaurados.grupos.size() != secao.grupos.size()) std::printf("unexpected restore\n");
    }));
    // The parsed result is thrown away; only the time of reading the file just written by the peer
    // counts.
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
  // Called while the desktop and the application object still exist, as both are destroyed when
  // main returns.
  fluxo_trabalho::encerrar();
  return 0;
}
