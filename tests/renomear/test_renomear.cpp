// The rename pipeline on files whose capture time is their modification time: ordering, numbering,
// collisions, swaps, cancelling and name cleaning. ExifTool is kept off the search path here so the
// runs stay fast; the real-file cases are in test_renomear_metadados.cpp.
#include "support/apoio_midia.h"

#include "core/modulo_renomear.h"
#include "core/modulo_revert.h"
#include "support/ambiente_teste.h"
#include "support/captura_log.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace modulo_renomear;

namespace {

// Only a date and a time go in, so the value is in local time. The names under test show the same
// digits: local(2021, 7, 4, 18, 30, 12) becomes "20210704 18-30-12".
QDateTime local(int a, int m, int d, int h, int mi, int s) { return QDateTime(QDate(a, m, d), QTime(h, mi, s)); }

// A file that can't be opened gives "<ausente>" rather than an empty string, so a lost file and an
// emptied one fail a comparison differently.
QString conteudo(const QString& caminho) {
  QFile f(caminho);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString("<ausente>");
}

// Tests run the pipeline on files under `pasta` and then look up contents by name. Those with a
// case table replace `pasta` for each case, so names left by one case can't collide with the next.
class Renomear : public ::testing::Test {
 protected:
  Renomear() : sem_exiftool_(ambiente_teste::nova_pasta("sem_exiftool")) {}

  // A file whose content is its own label, so where it went can be checked afterwards.
  QString arquivo(const QString& nome, const QDateTime& quando) {
    return apoio_midia::criar_arquivo(pasta, nome, nome.toUtf8(), quando);
  }
  QString em(const QString& nome) const { return QDir(pasta).filePath(nome); }
  // Hidden files are listed too, so a leftover under an unexpected name changes the count or the
  // list.
  QStringList nomes() const { return QDir(pasta).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

  QString pasta = ambiente_teste::nova_pasta("renomear");
  apoio_midia::PathTemporario sem_exiftool_;
};

}  // namespace

// The input order c, a, b is deliberately not alphabetical. With equal times the first input keeps
// the plain name and the later ones get (01) and (02), so sorting by name would fail here.
TEST_F(Renomear, mesmo_segundo_numera_na_ordem_de_entrada) {
  const QDateTime t = local(2021, 7, 4, 18, 30, 12);
  const QStringList entrada = {arquivo("c.txt", t), arquivo("a.txt", t), arquivo("b.txt", t)};
  const auto r = _logica_renomear_arquivos(entrada, false, false);
  EXPECT_EQ(conteudo(em("20210704 18-30-12.txt")), "c.txt");
  EXPECT_EQ(conteudo(em("20210704 18-30-12 (01).txt")), "a.txt");
  EXPECT_EQ(conteudo(em("20210704 18-30-12 (02).txt")), "b.txt");
  EXPECT_EQ(r.renomeados, (QStringList{"'c.txt' -> '20210704 18-30-12.txt'", "'a.txt' -> '20210704 18-30-12 (01).txt'",
                                       "'b.txt' -> '20210704 18-30-12 (02).txt'"}));
  ASSERT_EQ(r.renomeados_caminhos.size(), 3u);
  // The path records hold full paths, in the same order as the messages; the undo journal is built
  // from them.
  EXPECT_EQ(r.renomeados_caminhos[1].antigo, em("a.txt"));
  EXPECT_EQ(r.renomeados_caminhos[1].novo, em("20210704 18-30-12 (01).txt"));
  EXPECT_TRUE(r.erros.isEmpty() && r.pulados.isEmpty() && r.sem_gps.isEmpty());
}

// By date, with ties kept in input order, the files run x, z, w, y. Text alone numbers every file
// in that order, so x gets (01), z (02), w (03) and y (04). With the date in the name only a
// repeat is numbered: z shares x's second and becomes (01).
TEST_F(Renomear, numeracao_conforme_as_partes) {
  struct Caso {
    const char* nome;
    bool data;
    const char* personalizado;
    QStringList esperado;  // names in input order
  };
  // The custom text is trimmed, and each character not allowed in a name turns into one dash:
  // "a/b:c*?" gives "a-b-c--". Text made only of dots is kept, as the number and extension still
  // make it a usable name.
  const Caso casos[] = {
      {"so_texto_numera_todos_por_data", false, "  Festa  ",
       {"Festa (03).txt", "Festa (01).txt", "Festa (04).txt", "Festa (02).txt"}},
      {"data_e_texto", true, "Festa",
       {"20200102 00-00-00 Festa.txt", "20200101 00-00-00 Festa.txt", "20200103 00-00-00 Festa.txt",
        "20200101 00-00-00 Festa (01).txt"}},
      {"texto_com_barra_e_dois_pontos", true, "a/b:c*?",
       {"20200102 00-00-00 a-b-c--.txt", "20200101 00-00-00 a-b-c--.txt", "20200103 00-00-00 a-b-c--.txt",
        "20200101 00-00-00 a-b-c-- (01).txt"}},
      {"texto_so_com_pontos", false, "..", {".. (03).txt", ".. (01).txt", ".. (04).txt", ".. (02).txt"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // arquivo() and em() both read `pasta`, so it must be replaced before the input files are
    // created.
    pasta = ambiente_teste::nova_pasta(c.nome);
    const QStringList entrada = {arquivo("w.txt", local(2020, 1, 2, 0, 0, 0)), arquivo("x.txt", local(2020, 1, 1, 0, 0, 0)),
                                 arquivo("y.txt", local(2020, 1, 3, 0, 0, 0)), arquivo("z.txt", local(2020, 1, 1, 0, 0, 0))};
    const auto r = _logica_renomear_arquivos(entrada, false, false, c.data, c.personalizado);
    EXPECT_TRUE(r.erros.isEmpty()) << r.erros.join("; ").toStdString();
    const char* origens[] = {"w.txt", "x.txt", "y.txt", "z.txt"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(conteudo(em(c.esperado[i])), origens[i]) << c.esperado[i].toStdString();
    // Four files in, four out: nothing was overwritten and no temporary name stayed behind.
    EXPECT_EQ(nomes().size(), 4);
  }
}

// A comes first by date, but its target is still held by B, a later member of the batch. A
// therefore waits under a temporary name instead of taking a counter, B moves into A's freed name,
// and A then gets its final one.
TEST_F(Renomear, arquivos_que_trocam_de_nome_passam_por_nome_temporario) {
  // A (older) must take B's name and B must take A's.
  const QString a = arquivo("20200101 10-00-01.txt", local(2020, 1, 1, 10, 0, 0));
  const QString b = arquivo("20200101 10-00-00.txt", local(2020, 1, 1, 10, 0, 1));
  QStringList avisados;
  const auto r = _logica_renomear_arquivos({a, b}, false, false, true, {}, false, nullptr, nullptr,
                                           [&](const QString& antigo, const QString& novo) {
                                             avisados << QFileInfo(antigo).fileName() + ">" + QFileInfo(novo).fileName();
                                           });
  EXPECT_EQ(conteudo(em("20200101 10-00-00.txt")), "20200101 10-00-01.txt");
  EXPECT_EQ(conteudo(em("20200101 10-00-01.txt")), "20200101 10-00-00.txt");
  EXPECT_EQ(nomes().size(), 2);
  // The messages follow the date order, A before B, and show only the final names. The callback
  // below follows the order in which the moves are completed, so the two lists differ.
  EXPECT_EQ(r.renomeados, (QStringList{"'20200101 10-00-01.txt' -> '20200101 10-00-00.txt'",
                                       "'20200101 10-00-00.txt' -> '20200101 10-00-01.txt'"}));
  // B is done first; A when its swap completes.
  EXPECT_EQ(avisados, (QStringList{"20200101 10-00-00.txt>20200101 10-00-01.txt",
                                   "20200101 10-00-01.txt>20200101 10-00-00.txt"}));
  EXPECT_TRUE(r.erros.isEmpty());
}

// When B stays put, A's final name never becomes free. A must go back from the temporary name to
// its old one, and the result must not list it as renamed.
TEST_F(Renomear, troca_que_nao_completa_volta_ao_nome_antigo_e_e_um_erro) {
  // A (older) steps aside for B's name; then B never moves: the user stops the run, or B's own
  // name is held by 99 files from outside the batch.
  struct Caso {
    const char* nome;
    bool parar;
    QDateTime data_b;
  };
  // In the first case B's target is A's old name, which A has freed, so only the stop keeps B in
  // place. In the second B wants "20200101 10-00-05", and the loop below fills that name and all
  // its counters.
  const Caso casos[] = {{"parada_apos_o_primeiro", true, local(2020, 1, 1, 10, 0, 1)},
                        {"noventa_e_nove_conflitos_do_outro", false, local(2020, 1, 1, 10, 0, 5)}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    pasta = ambiente_teste::nova_pasta(c.nome);
    if (!c.parar) {
      apoio_midia::criar_arquivo(pasta, "20200101 10-00-05.txt", "de fora");
      // The number is padded to two digits, (01) to (99), to match the counters the pipeline
      // itself writes. Together with the plain name that makes 100 occupied names.
      for (int n = 1; n <= 99; ++n)
        apoio_midia::criar_arquivo(pasta, QString("20200101 10-00-05 (%1).txt").arg(n, 2, 10, QChar('0')), "de fora");
    }
    const QString a = arquivo("20200101 10-00-01.txt", local(2020, 1, 1, 10, 0, 0));
    const QString b = arquivo("20200101 10-00-00.txt", c.data_b);
    auto flag = std::make_shared<FlagInterromper>();
    int chamadas = 0;
    int avisos = 0;
    const auto r = _logica_renomear_arquivos(
        {a, b}, false, false, true, {}, false, flag,
        [&](int, int total, const QString&) {
          // The callback serves both passes. Calls 1 and 2 come from collecting the two files and
          // call 3 announces A in the rename pass. A still steps aside after the flag is set; the
          // stop takes effect before B.
          if (c.parar && ++chamadas == 3 && total == 2) flag->interromper = true;
        },
        [&](const QString&, const QString&) { ++avisos; });
    EXPECT_EQ(conteudo(a), "20200101 10-00-01.txt");
    EXPECT_EQ(conteudo(b), "20200101 10-00-00.txt");
    // The suffix is added to the whole old path, extension included, so this is exactly where A
    // was parked.
    EXPECT_FALSE(QFileInfo::exists(a + SUFIXO_TEMPORARIO));
    EXPECT_TRUE(r.renomeados.isEmpty()) << r.renomeados.join("; ").toStdString();
    EXPECT_TRUE(r.renomeados_caminhos.empty());
    // The callback reports completed renames only; stepping aside and coming back is neither.
    EXPECT_EQ(avisos, 0);
    ASSERT_EQ(r.erros.size(), 1);
    // The error names the target A could not reach, which is also B's current name, and not A's
    // own old name.
    EXPECT_TRUE(r.erros[0].startsWith("ERRO ao finalizar '20200101 10-00-00.txt': ")) << r.erros[0].toStdString();
  }
}

// Here A can go neither forward, since B still holds its target, nor back, since C now has its old
// name. It has to stay under the temporary name, and the result must say so or the undo could not
// find it.
TEST_F(Renomear, troca_sem_nome_antigo_livre_fica_no_temporario_e_o_desfazer_traz_o_arquivo_certo) {
  // A steps aside for B's name, C then takes A's old name, and the run stops before B.
  const QString a = arquivo("20200101 10-00-01.txt", local(2020, 1, 1, 10, 0, 0));
  const QString c = arquivo("c.txt", local(2020, 1, 1, 10, 0, 1));
  const QString b = arquivo("20200101 10-00-00.txt", local(2020, 1, 1, 10, 0, 2));
  auto flag = std::make_shared<FlagInterromper>();
  int chamadas = 0;
  const auto r = _logica_renomear_arquivos({a, c, b}, false, false, true, {}, false, flag,
                                           [&](int, int total, const QString&) {
                                             // Three calls come from the collecting pass, the
                                             // fourth announces A and the fifth C. The flag set on
                                             // the fifth still lets C finish and stops the run
                                             // before B.
                                             if (++chamadas == 5 && total == 3) flag->interromper = true;
                                           });
  const QString temporario = a + SUFIXO_TEMPORARIO;
  EXPECT_EQ(conteudo(temporario), "20200101 10-00-01.txt");
  EXPECT_EQ(conteudo(a), "c.txt");
  EXPECT_EQ(conteudo(b), "20200101 10-00-00.txt");
  ASSERT_EQ(r.renomeados_caminhos.size(), 2u);
  EXPECT_EQ(r.renomeados_caminhos[0].antigo, a);
  // The temporary path is recorded as the new name, because that is where the file really is.
  EXPECT_EQ(r.renomeados_caminhos[0].novo, temporario);
  EXPECT_EQ(r.renomeados_caminhos[1].antigo, c);
  EXPECT_EQ(r.renomeados_caminhos[1].novo, a);
  // The same name shows up as A's old name and as C's new one. The order of the entries tells the
  // two apart.
  EXPECT_EQ(r.renomeados, (QStringList{"'20200101 10-00-01.txt' -> '20200101 10-00-01.txt.__qlttmp__'",
                                       "'c.txt' -> '20200101 10-00-01.txt'"}));
  ASSERT_EQ(r.erros.size(), 1);
  EXPECT_TRUE(r.erros[0].startsWith("ERRO ao finalizar '20200101 10-00-00.txt': ")) << r.erros[0].toStdString();
  // The message also gives the temporary name, so the user can find the file by hand.
  EXPECT_TRUE(r.erros[0].contains("'20200101 10-00-01.txt.__qlttmp__'")) << r.erros[0].toStdString();

  // The record, as the rename task writes it, lets the undo bring every file back.
  ordered_json passo{{"tipo", "renomear"}, {"renomeados_caminhos", ordered_json::array()}};
  for (const auto& p : r.renomeados_caminhos)
    passo["renomeados_caminhos"].push_back({{"antigo", p.antigo.toStdString()}, {"novo", p.novo.toStdString()}});
  // The first recorded pair wants to put the temporary file back on `a`, which still holds C's
  // content. The undo has to return C to c.txt first, although that pair is listed second.
  const auto desfeito = modulo_revert::desfazer_ultima_execucao({passo});
  EXPECT_TRUE(desfeito.ok) << desfeito.erro.value_or("").toStdString();
  EXPECT_EQ(conteudo(a), "20200101 10-00-01.txt");
  EXPECT_EQ(conteudo(c), "c.txt");
  EXPECT_EQ(conteudo(b), "20200101 10-00-00.txt");
  // Only the three original names remain, so the temporary one is gone as well.
  EXPECT_EQ(nomes().size(), 3);
}

// The occupying files are not in the input list, so they will never move away and the newcomer
// takes the first free counter. With "Festa (2023)" the counter replaces the closing parentheses
// of the text, giving "Festa (01)" and not "Festa (2023) (01)".
TEST_F(Renomear, nome_ocupado_por_arquivo_de_fora_ganha_contador) {
  struct Caso {
    const char* nome;
    const char* personalizado;
    QStringList de_fora;
    const char* esperado;
  };
  const Caso casos[] = {
      {"um_ocupado", "", {"20200101 10-00-00.txt"}, "20200101 10-00-00 (01).txt"},
      {"dois_ocupados", "", {"20200101 10-00-00.txt", "20200101 10-00-00 (01).txt"}, "20200101 10-00-00 (02).txt"},
      {"texto_terminando_em_parenteses", "Festa (2023)", {"20200101 10-00-00 Festa (2023).txt"},
       "20200101 10-00-00 Festa (01).txt"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    pasta = ambiente_teste::nova_pasta(c.nome);
    for (const QString& f : c.de_fora) apoio_midia::criar_arquivo(pasta, f, "de fora");
    const QString x = arquivo("x.txt", local(2020, 1, 1, 10, 0, 0));
    const auto r = _logica_renomear_arquivos({x}, false, false, true, c.personalizado);
    EXPECT_EQ(conteudo(em(c.esperado)), "x.txt");
    // The files from outside must keep their content: a collision may change the new name but
    // never replace an existing file.
    for (const QString& f : c.de_fora) EXPECT_EQ(conteudo(em(f)), "de fora");
    EXPECT_EQ(r.renomeados.size(), 1);
  }
}

// Counters end at (99). With the plain name and all 99 numbered ones taken the file stays where it
// is, and this shows up in the log alone, neither as a rename nor as an error.
TEST_F(Renomear, noventa_e_nove_conflitos_deixam_o_arquivo_como_esta) {
  apoio_midia::criar_arquivo(pasta, "20200101 10-00-00.txt", "de fora");
  for (int n = 1; n <= 99; ++n)
    apoio_midia::criar_arquivo(pasta, QString("20200101 10-00-00 (%1).txt").arg(n, 2, 10, QChar('0')), "de fora");
  const QString x = arquivo("x.txt", local(2020, 1, 1, 10, 0, 0));
  // The capture has to exist before the run, or the message would be missed.
  CapturaLog log;
  const auto r = _logica_renomear_arquivos({x}, false, false);
  EXPECT_EQ(conteudo(x), "x.txt");
  EXPECT_TRUE(r.renomeados.isEmpty() && r.erros.isEmpty());
  EXPECT_EQ(log.contar("ERROR", "Muitos conflitos para o arquivo x.txt. Pulando."), 1);
}

// The target exists, but it is the file itself. Counting that as a collision would rename it to
// "(01)" on every run; instead it is reported, to the callback too, as a rename onto its own name.
TEST_F(Renomear, arquivo_que_ja_tem_o_nome_conta_como_renomeado) {
  const QString x = arquivo("20200101 10-00-00.txt", local(2020, 1, 1, 10, 0, 0));
  int avisos = 0;
  const auto r = _logica_renomear_arquivos({x}, false, false, true, {}, false, nullptr, nullptr,
                                           [&](const QString&, const QString&) { ++avisos; });
  EXPECT_EQ(r.renomeados, QStringList{"'20200101 10-00-00.txt' -> '20200101 10-00-00.txt'"});
  EXPECT_EQ(avisos, 1);
  EXPECT_EQ(conteudo(x), "20200101 10-00-00.txt");
}

// Only the place is asked for: the date is off and there is no text. Without GPS no part of a name
// is left, so the file is listed both as lacking GPS and as skipped, and keeps its name.
TEST_F(Renomear, sem_gps_com_so_lugar_fica_pulado) {
  const QString x = arquivo("x.txt", local(2020, 1, 1, 10, 0, 0));
  const auto r = _logica_renomear_arquivos({x}, false, true, false);
  EXPECT_EQ(r.sem_gps, QStringList{"x.txt"});
  EXPECT_EQ(r.pulados, QStringList{"'x.txt': nenhuma opção de nome selecionada"});
  EXPECT_TRUE(r.renomeados.isEmpty());
  EXPECT_EQ(conteudo(x), "x.txt");
}

// Places are switched on so that a.txt, which has no GPS, would already have an entry in sem_gps
// when the flag is set after the first file. A cancelled collection must drop even such partial
// results.
TEST_F(Renomear, cancelar_na_coleta_devolve_tudo_vazio) {
  const QString semgps = arquivo("a.txt", local(2020, 1, 1, 10, 0, 0));
  const QString b = arquivo("b.txt", local(2020, 1, 1, 10, 0, 1));
  const QString c = arquivo("c.txt", local(2020, 1, 1, 10, 0, 2));
  auto flag = std::make_shared<FlagInterromper>();
  const auto r = _logica_renomear_arquivos({semgps, b, c}, false, true, true, {}, false, flag,
                                           [&](int feitos, int, const QString&) {
                                             if (feitos == 1) flag->interromper = true;
                                           });
  EXPECT_TRUE(r.renomeados.isEmpty() && r.renomeados_caminhos.empty() && r.pulados.isEmpty() && r.sem_gps.isEmpty() &&
              r.erros.isEmpty());
  EXPECT_EQ(nomes(), (QStringList{"a.txt", "b.txt", "c.txt"}));
}

// A missing path and a folder each take a step in the collecting pass, so the count reaches 3/3,
// but only x.txt goes on to the rename pass.
TEST_F(Renomear, entradas_que_nao_sao_arquivos_contam_no_progresso) {
  const QString x = arquivo("x.txt", local(2020, 1, 1, 10, 0, 0));
  QStringList progresso;
  const auto r = _logica_renomear_arquivos({em("sumido.txt"), ambiente_teste::nova_pasta("uma_pasta"), x}, false, false,
                                           true, {}, false, nullptr, [&](int feitos, int total, const QString& nome) {
                                             progresso << QString("%1/%2 %3").arg(feitos).arg(total).arg(nome);
                                             // The text is stored before the throw, so each call
                                             // leaves its trace. An exception from the callback
                                             // must neither end the run nor appear among the
                                             // errors.
                                             throw std::runtime_error("falha no callback");
                                           });
  ASSERT_EQ(progresso.size(), 4);
  EXPECT_EQ(progresso[0], "1/3 sumido.txt");
  EXPECT_TRUE(progresso[1].startsWith("2/3 uma_pasta"));
  EXPECT_EQ(progresso[2], "3/3 x.txt");
  EXPECT_EQ(progresso[3], "1/1 x.txt");  // the rename pass counts again, over the collected files
  EXPECT_EQ(r.renomeados.size(), 1);
  EXPECT_TRUE(r.erros.isEmpty());
}

// The planned name is worked out in full but goes only to the log. The result lists stay empty, so
// nothing can reach an undo journal for a rename that didn't happen.
TEST_F(Renomear, simulacao_nao_toca_em_nada) {
  const QString x = arquivo("x.txt", local(2020, 1, 1, 10, 0, 0));
  CapturaLog log;
  const auto r = _logica_renomear_arquivos({x}, true, false);
  EXPECT_TRUE(r.renomeados.isEmpty() && r.renomeados_caminhos.empty());
  EXPECT_EQ(nomes(), QStringList{"x.txt"});
  EXPECT_EQ(log.contar("INFO", "SIMULAR: 'x.txt' -> '20200101 10-00-00.txt'"), 1);
}

// A name of 300 letters is longer than the 255 that common file systems accept, so the rename
// itself fails. The file keeps its name and the failure is returned, not thrown.
TEST_F(Renomear, falha_ao_renomear_vai_para_erros) {
  const QString x = arquivo("x.txt", local(2020, 1, 1, 10, 0, 0));
  const QString longo(300, QChar('n'));
  const auto r = _logica_renomear_arquivos({x}, false, false, true, longo);
  ASSERT_EQ(r.erros.size(), 1);
  EXPECT_TRUE(r.erros[0].startsWith("ERRO ao processar 'x.txt': ")) << r.erros[0].toStdString();
  // Text must follow the prefix, so the user also sees a reason.
  EXPECT_GT(r.erros[0].size(), QString("ERRO ao processar 'x.txt': ").size());
  EXPECT_EQ(nomes(), QStringList{"x.txt"});
}

// Each forbidden character becomes its own dash, with no merging: the nine characters of <a>|"b"?*
// give "-a---b---". A line break inside becomes a space, blanks at the ends are trimmed, and other
// control characters vanish, which can leave an empty part.
TEST(modulo_renomear, partes_de_nome_limpas) {
  struct Caso {
    const char* entrada;
    const char* esperado;
  };
  const Caso casos[] = {{"Biel/Bienne", "Biel-Bienne"}, {"a\\b", "a-b"},        {"x: y", "x- y"},
                        {"<a>|\"b\"?*", "-a---b---"},  {" linha\nnova\t", "linha nova"}, {"São Paulo - SP", "São Paulo - SP"},
                        {"\x01", ""}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(_limpar_parte_nome(QString::fromUtf8(c.entrada)), QString::fromUtf8(c.esperado));
  }
}
