// The list's item model over its owner, without widgets: Qt's model checker follows every
// change, and a table of the owner's operations checks the model's rows (the owner's shown rows
// in display order), their roles, the owner's selection as ranges and persistent indexes.
#include "gui/desktop/modelo_lista.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QLoggingCategory>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using lista_regras::MetadadosArquivo;

// The number is padded to three digits, so caminho(7) is "/fotos/f007.jpg" and name order equals
// number order for 0 to 999.
QString caminho(int i) { return QStringLiteral("/fotos/f%1.jpg").arg(i, 3, 10, QLatin1Char('0')); }
QString chave(int i) { return lista_regras::chave_caminho(caminho(i)); }

// Builds a record by hand, with nothing read from disk. Its chave is not set here; the checks read
// the key from the owner's rows.
MetadadosArquivo registro(const QString& c, double ts = 0, qint64 bytes = 0) {
  MetadadosArquivo m;
  m.caminho = c;
  m.nome = c.section(QLatin1Char('/'), -1);
  m.tipo = QStringLiteral("JPG");
  m.timestamp_origem = ts;
  m.tamanho_bytes = bytes;
  return m;
}

// The timestamp falls as the number grows while the size rises: 5 gets 995.0 and 50 bytes, 6 gets
// 994.0 and 60. Sorting by date therefore reverses the name order, so a sort really moves the
// rows.
std::vector<MetadadosArquivo> registros(const std::vector<int>& is) {
  std::vector<MetadadosArquivo> r;
  for (int i : is) r.push_back(registro(caminho(i), 1000.0 - i, 10 * i));
  return r;
}

// Half-open: ate is left out, so faixa(0, 40, 2) gives the twenty numbers 0, 2, ... 38. The step
// must be positive or the loop would not advance towards ate.
std::vector<int> faixa(int de, int ate, int passo = 1) {
  std::vector<int> r;
  for (int i = de; i < ate; i += passo) r.push_back(i);
  return r;
}

// A number whose file was not added still gives a key, so a step can also hand the owner keys that
// have no row.
QSet<QString> chaves(const std::vector<int>& is) {
  QSet<QString> s;
  for (int i : is) s.insert(chave(i));
  return s;
}

// The checker's failures arrive as warnings of its category; they are counted.
int falhas_do_verificador = 0;
// The handler in place before the test's own. Messages are passed on to it, and it is put back
// when the sequence ends.
QtMessageHandler anterior = nullptr;
void contar_falhas(QtMsgType tipo, const QMessageLogContext& contexto, const QString& texto) {
  // The category is a C string: wrapping it in a QByteArray compares the text, where a bare ==
  // would compare addresses.
  if (contexto.category && QByteArray(contexto.category) == "qt.modeltest" && tipo >= QtWarningMsg) {
    ++falhas_do_verificador;
    // Non-fatal, so the sequence goes on, and the failure carries the name of the step whose
    // SCOPED_TRACE is active.
    ADD_FAILURE() << "model checker: " << texto.toStdString();
  }
  if (anterior) anterior(tipo, contexto, texto);
}

// The declaration order matters: members are built from top to bottom and destroyed in reverse, so
// the owner outlives the model that points to it, and the model outlives the checker and the
// selection attached to it.
struct Bancada {
  EstadoLista dono;
  ModeloLista modelo{&dono};
  // In Warning mode a broken model rule is logged and the program continues; Fatal would abort at
  // the first one. The log is what contar_falhas listens to.
  QAbstractItemModelTester verificador{&modelo, QAbstractItemModelTester::FailureReportingMode::Warning};
  QItemSelectionModel selecao{&modelo};

  // The model shows exactly the owner's shown rows, in order, and each row's roles are its own.
  void conferir() const {
    // The expectation comes from the owner alone, hidden rows skipped, so the model is not
    // compared with its own answers.
    QStringList esperadas;
    for (int i = 0; i < dono.tamanho(); ++i)
      if (!dono.linha_em(i).oculta) esperadas << dono.linha_em(i).registro.chave;
    // Fatal, because the loop below asks the model for a row per expected key and would run past
    // its end if it had fewer.
    ASSERT_EQ(modelo.rowCount(), esperadas.size());
    for (int r = 0; r < static_cast<int>(esperadas.size()); ++r) {
      ASSERT_EQ(modelo.chave(r), esperadas[r]) << "row " << r;
      // The reverse lookup must agree with the row order; a key-to-row index left stale after rows
      // shifted fails here.
      EXPECT_EQ(modelo.linha_da_chave(esperadas[r]), r);
      const auto* l = dono.linha(esperadas[r]);
      const QModelIndex i0 = modelo.index(r, 0);
      EXPECT_EQ(i0.data(papeis_lista::CAMINHO).toString(), l->registro.caminho);
      EXPECT_EQ(i0.data(papeis_lista::NOME).toString(), l->registro.nome);
      EXPECT_EQ(i0.data(Qt::DisplayRole).toString(), l->registro.nome);
      EXPECT_EQ(modelo.index(r, 1).data().toString(), l->registro.data_origem_texto);
      EXPECT_EQ(modelo.index(r, 2).data().toString(), l->registro.tamanho_texto);
      EXPECT_EQ(modelo.index(r, 3).data().toString(), l->registro.tipo);
      // The sort role carries the raw number, not the text of the cell: as text, "1000" would sort
      // before "50".
      EXPECT_EQ(modelo.index(r, 1).data(papeis_lista::CHAVE_ORDEM).toDouble(), l->registro.timestamp_origem);
      EXPECT_EQ(modelo.index(r, 2).data(papeis_lista::CHAVE_ORDEM).toLongLong(), l->registro.tamanho_bytes);
    }
    // Hidden rows have no model row.
    for (int i = 0; i < dono.tamanho(); ++i) {
      if (dono.linha_em(i).oculta) {
        // The owner still holds the row, but the model answers -1 for its key.
        EXPECT_EQ(modelo.linha_da_chave(dono.linha_em(i).registro.chave), -1);
      }
    }
    // The owner's selection as ranges: exactly the selected shown rows, consecutive ones merged.
    const QItemSelection sel = modelo.selecao_do_dono();
    // A row can be selected and hidden at once. The owner keeps that state, but the model's ranges
    // must leave the row out.
    QSet<QString> selecionadas_vistas;
    for (const QString& c : esperadas)
      if (dono.linha(c)->selecionada) selecionadas_vistas.insert(c);
    EXPECT_EQ(modelo.chaves_de(sel), selecionadas_vistas);
    // Ranges must also come from top to bottom with a gap between them: rows 2-4 and 6-7 pass (5 <
    // 6), while 2-4 and 5-7 fail (5 < 5) because they should be one range.
    for (qsizetype a = 0; a + 1 < sel.size(); ++a)
      EXPECT_LT(sel[a].bottom() + 1, sel[a + 1].top()) << "consecutive rows make one range";
    for (const auto& f : sel) EXPECT_EQ(f.width(), ModeloLista::COLUNAS);
  }
};

// A step receives only the owner. Nothing calls the model, so whatever it shows afterwards has to
// come from following the owner's changes.
struct Passo {
  const char* nome;
  std::function<void(EstadoLista&)> fazer;
};

}  // namespace

TEST(modelo_lista, segue_cada_operacao_do_dono_com_o_verificador_do_qt) {
  // Installed before the bench is built, so that warnings from the checker's first look at the
  // empty model are counted too.
  anterior = qInstallMessageHandler(contar_falhas);
  // With the category switched off, the warnings would be dropped before reaching the handler and
  // the count would stay at zero whatever the model did.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.modeltest.warning=true"));
  falhas_do_verificador = 0;
  // One sequence, run in order: each step starts from the state the previous one left.
  const std::vector<Passo> passos = {
      {"add to an empty list", [](EstadoLista& e) { e.adicionar(registros(faixa(0, 40, 2))); }},
      {"add a few among them (one insert per run)", [](EstadoLista& e) { e.adicionar(registros({5, 7, 9, 21})); }},
      {"add many scattered (one reset)", [](EstadoLista& e) { e.adicionar(registros(faixa(1, 120, 2))); }},
      {"select some", [](EstadoLista& e) { e.selecionar(chaves({0, 1, 2, 3, 10, 11, 50})); }},
      {"search hides a block and a few scattered",
       [](EstadoLista& e) {
         // Numbers 20 to 39 are all listed by now, the even ones from the first step and the odd
         // ones from the third, so they form one block in name order, with 2 and 61 standing
         // apart.
         QSet<QString> o = chaves(faixa(20, 40));
         o += chaves({2, 60, 61});
         e.aplicar_filtro(o, true);
       }},
      {"remove rows, one of them hidden and selected", [](EstadoLista& e) { e.remover(chaves({0, 3, 25, 80, 81})); }},
      {"sort by date descending", [](EstadoLista& e) { e.ordenar(1, Qt::DescendingOrder); }},
      {"search hides many scattered rows (reset)", [](EstadoLista& e) { e.aplicar_filtro(chaves(faixa(0, 120, 3)), true); }},
      {"select all", [](EstadoLista& e) { e.selecionar_todas(); }},
      {"rename a shown row", [](EstadoLista& e) { e.trocar_caminho(caminho(1), QStringLiteral("/fotos/zz.jpg")); }},
      {"exchange two paths",
       [](EstadoLista& e) { e.trocar_caminhos({{caminho(4), caminho(5)}, {caminho(5), caminho(4)}}); }},
      {"rename many at once",
       [](EstadoLista& e) {
         QList<QPair<QString, QString>> pares;
         for (int i = 40; i < 100; i += 2) pares.append({caminho(i), caminho(i + 500)});
         e.trocar_caminhos(pares);
       }},
      {"sort by name ascending", [](EstadoLista& e) { e.ordenar(0, Qt::AscendingOrder); }},
      {"a search answered by position, every third row", [](EstadoLista& e) {
         // One flag for each of the owner's rows, hidden ones included, since tamanho() counts
         // them too. With ten rows, positions 0, 3, 6 and 9 are hidden.
         std::vector<char> o(static_cast<size_t>(e.tamanho()), 0);
         for (size_t i = 0; i < o.size(); i += 3) o[i] = 1;
         e.aplicar_filtro_por_posicao(o, true);
       }},
      {"the same search, then a few rows more hidden (runs)", [](EstadoLista& e) {
         std::vector<char> o(static_cast<size_t>(e.tamanho()), 0);
         for (size_t i = 0; i < o.size(); i += 3) o[i] = 1;
         // Positions 0 and 3 are hidden already, so only 1 and 2 leave the model in this step: a
         // single short run.
         o[1] = o[2] = 1;
         e.aplicar_filtro_por_posicao(o, true);
       }},
      {"clear the search", [](EstadoLista& e) { e.aplicar_filtro({}, false); }},
      {"deselect a block", [](EstadoLista& e) { e.selecionar(chaves(faixa(0, 30)), false); }},
      {"remove every other row (reset)", [](EstadoLista& e) {
         QSet<QString> fora;
         // The keys are gathered first and removed together; removing inside the loop would shift
         // the positions that i walks over.
         for (int i = 0; i < e.tamanho(); i += 2) fora.insert(e.linha_em(i).registro.chave);
         e.remover(fora);
       }},
      {"remove a contiguous block", [](EstadoLista& e) {
         QSet<QString> fora;
         // Positions 3 to 14, twelve rows at most; the second bound keeps the loop inside a
         // shorter list.
         for (int i = 3; i < 15 && i < e.tamanho(); ++i) fora.insert(e.linha_em(i).registro.chave);
         e.remover(fora);
       }},
      {"clear", [](EstadoLista& e) { e.limpar(); }},
      {"add again after clearing", [](EstadoLista& e) { e.adicionar(registros(faixa(0, 10))); }},
  };
  Bancada b;
  for (const Passo& p : passos) {
    SCOPED_TRACE(p.nome);
    p.fazer(b.dono);
    // A fatal check inside conferir leaves only that function, so the loop continues and the
    // handler below is still restored.
    b.conferir();
  }
  EXPECT_EQ(falhas_do_verificador, 0);
  qInstallMessageHandler(anterior);
}

TEST(modelo_lista, poucas_faixas_sao_avisos_de_linhas_e_muitas_um_recomeco) {
  Bancada b;
  // One hundred even-numbered rows, added before the spies exist so that this first change is not
  // counted.
  b.dono.adicionar(registros(faixa(0, 200, 2)));
  QSignalSpy inseridas(&b.modelo, &QAbstractItemModel::rowsInserted);
  QSignalSpy removidas(&b.modelo, &QAbstractItemModel::rowsRemoved);
  QSignalSpy recomecos(&b.modelo, &QAbstractItemModel::modelReset);
  struct Caso {
    const char* nome;
    std::function<void(EstadoLista&)> fazer;
    int inseridas, removidas, recomecos;
  };
  // The cases share one bench and depend on their order: the fourth undoes the third. In the last,
  // 40, 44, ... 196 are forty rows with a kept one between each two, so forty separate runs, and
  // one reset is expected instead of forty removals.
  const std::vector<Caso> casos = {
      {"two new rows side by side", [](EstadoLista& e) { e.adicionar(registros({201, 203})); }, 1, 0, 0},
      {"a block removed", [](EstadoLista& e) { e.remover(chaves(faixa(10, 40, 2))); }, 0, 1, 0},
      {"a search hides two blocks", [](EstadoLista& e) { e.aplicar_filtro(chaves(faixa(100, 120, 2)) + chaves({160, 162}), true); }, 0, 2, 0},
      {"the search cleared", [](EstadoLista& e) { e.aplicar_filtro({}, false); }, 2, 0, 0},
      {"40 rows scattered removed", [](EstadoLista& e) { e.remover(chaves(faixa(40, 200, 4))); }, 0, 0, 1},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // A spy accumulates signals; without clearing, each case would also count those of the cases
    // before it.
    inseridas.clear();
    removidas.clear();
    recomecos.clear();
    c.fazer(b.dono);
    EXPECT_EQ(inseridas.size(), c.inseridas);
    EXPECT_EQ(removidas.size(), c.removidas);
    EXPECT_EQ(recomecos.size(), c.recomecos);
    b.conferir();
  }
}

TEST(modelo_lista, indices_persistentes_seguem_suas_linhas_na_ordenacao_e_na_troca_de_caminho) {
  Bancada b;
  b.dono.adicionar(registros(faixa(0, 50)));
  QPersistentModelIndex p10(b.modelo.indice_da_chave(chave(10), 2));
  QPersistentModelIndex p20(b.modelo.indice_da_chave(chave(20)));
  // All four columns are selected, because selectedRows() counts only rows selected in every
  // column.
  b.selecao.select(QItemSelection(b.modelo.index(0, 0), b.modelo.index(49, 3)), QItemSelectionModel::Select);
  // NoUpdate moves the current index without touching the selection made above.
  b.selecao.setCurrentIndex(b.modelo.indice_da_chave(chave(30)), QItemSelectionModel::NoUpdate);

  // Row 10 has timestamp 990 and row 49 has 951, so ascending dates put 49 first and move row 10
  // to position 39.
  b.dono.ordenar(1, Qt::AscendingOrder);  // the dates run against the names
  EXPECT_EQ(p10.row(), b.modelo.linha_da_chave(chave(10)));
  EXPECT_EQ(p10.column(), 2);
  EXPECT_EQ(p20.data(papeis_lista::CAMINHO).toString(), caminho(20));
  EXPECT_EQ(b.selecao.currentIndex().data(papeis_lista::CAMINHO).toString(), caminho(30));
  EXPECT_EQ(b.selecao.selectedRows().size(), 50) << "a whole selection stays whole across a sort";

  b.dono.trocar_caminho(caminho(10), QStringLiteral("/fotos/novo.jpg"));
  // p10 sits in column 2, so its sibling in column 0 is used to read the path of the same row.
  EXPECT_EQ(p10.sibling(p10.row(), 0).data(papeis_lista::CAMINHO).toString(), QStringLiteral("/fotos/novo.jpg"));
  EXPECT_EQ(p10.row(), b.modelo.linha_da_chave(lista_regras::chave_caminho(QStringLiteral("/fotos/novo.jpg"))));

  // A search hiding a row takes it out of the model: its persistent index goes invalid.
  b.dono.aplicar_filtro(chaves({20}), true);
  EXPECT_FALSE(p20.isValid());
  b.conferir();
}

TEST(modelo_lista, dica_propria_ate_as_tags_serem_lidas_de_novo_e_papeis_de_tags) {
  Bancada b;
  b.dono.adicionar(registros({1, 2}));
  // A plain index does not follow its row. It stays usable here because no row is added, removed
  // or moved until the rename near the end, after its last use.
  const QModelIndex i = b.modelo.indice_da_chave(chave(1));
  EXPECT_FALSE(i.data(papeis_lista::TAGS_LIDAS).toBool());
  EXPECT_FALSE(i.data(papeis_lista::TITULO_ASSUNTO).isValid());
  const QString basica = i.data(Qt::ToolTipRole).toString();
  EXPECT_EQ(basica.count(QLatin1Char('\n')), 3) << "name, date, size and type lines";
  b.dono.definir_tags(chave(1), {QStringLiteral("praia")}, QStringLiteral("T"), QStringLiteral("A"));
  EXPECT_TRUE(i.data(papeis_lista::TAGS_LIDAS).toBool());
  EXPECT_EQ(i.data(papeis_lista::TAGS).toStringList(), QStringList{QStringLiteral("praia")});
  EXPECT_EQ(i.data(papeis_lista::TITULO_ASSUNTO).toStringList(), (QStringList{QStringLiteral("T"), QStringLiteral("A")}));
  EXPECT_TRUE(i.data(Qt::ToolTipRole).toString().contains(QStringLiteral("praia")));
  // Created after definir_tags, so the one signal expected below is that of the tooltip alone.
  QSignalSpy mudou(&b.modelo, &QAbstractItemModel::dataChanged);
  b.modelo.definir_dica(chave(1), QStringLiteral("com rostos"));
  EXPECT_EQ(mudou.size(), 1);
  // Asked in column 3 while i is in column 0: the tooltip belongs to the whole row.
  EXPECT_EQ(b.modelo.index(i.row(), 3).data(Qt::ToolTipRole).toString(), QStringLiteral("com rostos"));
  b.dono.marcar_tags_nao_lidas(chave(1));
  EXPECT_FALSE(i.data(papeis_lista::TAGS_LIDAS).toBool());
  EXPECT_EQ(i.data(Qt::ToolTipRole).toString(), QStringLiteral("com rostos")) << "until the tags are read again";
  // Reading the tags again discards the row's own tooltip, and the text is built from the new
  // tags.
  b.dono.definir_tags(chave(1), {QStringLiteral("serra")}, {}, {});
  EXPECT_TRUE(i.data(Qt::ToolTipRole).toString().contains(QStringLiteral("serra")));
  // A new path: the row's own tooltip goes with the old one.
  b.modelo.definir_dica(chave(2), QStringLiteral("dois"));
  b.dono.trocar_caminho(caminho(2), QStringLiteral("/fotos/zz.jpg"));
  EXPECT_NE(b.modelo.indice_da_chave(lista_regras::chave_caminho(QStringLiteral("/fotos/zz.jpg"))).data(Qt::ToolTipRole).toString(),
            QStringLiteral("dois"));
}
