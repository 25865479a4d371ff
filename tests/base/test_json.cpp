/*
 * Pins the exact text the JSON helpers write and the input they refuse. Expected output is
 * compared character by character, since files on disk depend on its spacing, escapes and key
 * order. The nesting tests treat the two directions differently: reading stops at a fixed depth,
 * while writing must cope with values far deeper than that.
 */
#include "utils/json_util.h"

#include <gtest/gtest.h>

TEST(Json, formas_escritas) {
  ordered_json j = ordered_json::object();
  j["z"] = "São 😀";
  j["a"] = ordered_json::array({1, 2.5, true, nullptr});
  j["vazio"] = ordered_json::object();
  EXPECT_EQ(json_util::dump_compacto(j),
            R"({"z": "S\u00e3o \ud83d\ude00", "a": [1, 2.5, true, null], "vazio": {}})");
  EXPECT_EQ(json_util::dump_diario(j),
            "{\n  \"z\": \"São 😀\",\n  \"a\": [\n    1,\n    2.5,\n    true,\n    null\n  ],\n  \"vazio\": {}\n}");
}

// Whole numbers keep a ".0", and the exponent form starts at 1e16 and below 0.0001, with at least
// two exponent digits: 1e15 is written out in full, 1e-05 is not.
TEST(Json, floats_como_python) {
  struct Caso {
    double v;
    const char* texto;
  } casos[] = {{1.0, "1.0"},       {0.1, "0.1"},     {-2.5, "-2.5"},   {1e16, "1e+16"},     {1e15, "1000000000000000.0"},
               {0.0001, "0.0001"}, {1e-05, "1e-05"}, {123.456, "123.456"}, {1.5e-10, "1.5e-10"}, {0.0, "0.0"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(json_util::texto_float(c.v), c.texto);
  }
}

TEST(Json, utf8_invalido_substituido_e_entrada_ruim_recusada) {
  // The literal is split because "\xffb" would be read as one longer hex escape. The byte 0xFF
  // never occurs in UTF-8 and comes out as U+FFFD, the bytes EF BF BD.
  ordered_json j = std::string("a\xff" "b");
  EXPECT_EQ(json_util::dump_diario(j), "\"a\xEF\xBF\xBD" "b\"");
  std::string erro;
  EXPECT_FALSE(json_util::ler("{\"a\":", &erro).has_value());
  EXPECT_FALSE(erro.empty());
  EXPECT_TRUE(json_util::ler("[1]").has_value());
}

namespace {

QByteArray aninhado(int niveis, char abre = '[', char fecha = ']') {
  return QByteArray(niveis, abre) + QByteArray(niveis, fecha);
}

// A value nested n levels deep, built without recursion.
ordered_json valor_aninhado(int niveis) {
  ordered_json v = 0;
  for (int i = 0; i < niveis; ++i) {
    ordered_json a = ordered_json::array();
    // Moving the inner value avoids copying the whole nest at each level. Three levels give
    // [[[0]]].
    a.push_back(std::move(v));
    v = std::move(a);
  }
  return v;
}

}  // namespace

// Depth counts open levels, not brackets in total: a hundred siblings of limite - 1 levels inside
// one list still reach exactly the limit.
TEST(Json, profundidade_limitada_ao_ler) {
  const int limite = json_util::PROFUNDIDADE_MAXIMA;
  struct Caso {
    const char* nome;
    QByteArray dados;
    bool aceito;
  } casos[] = {
      {"no limite", aninhado(limite), true},
      {"um além", aninhado(limite + 1), false},
      {"objetos além", QByteArray("{\"a\":").repeated(limite + 1) + "1" + QByteArray("}").repeated(limite + 1), false},
      {"irmãos não somam", "[" + (aninhado(limite - 1) + ",").repeated(100) + "0]", true},
      // Sizes of the documents that crashed the program: settings, revert journal, device request.
      {"49 mil", aninhado(49'000), false},
      {"150 mil", aninhado(150'000), false},
      {"80 mil em objetos", QByteArray("{\"a\":").repeated(80'000) + "1" + QByteArray("}").repeated(80'000), false},
      {"truncado e fundo", QByteArray(150'000, '['), false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string erro;
    // Starts as true, so an accepted document passes only if the reader clears it.
    bool funda = true;
    const auto v = json_util::ler(c.dados, &erro, &funda);
    EXPECT_EQ(v.has_value(), c.aceito);
    EXPECT_EQ(funda, !c.aceito);
    if (!c.aceito) EXPECT_NE(erro.find("nested deeper than"), std::string::npos) << erro;
  }
  // A plain syntax error is not called deep.
  bool funda = true;
  std::string erro;
  EXPECT_FALSE(json_util::ler("[[1,]]", &erro, &funda));
  EXPECT_FALSE(funda);
  EXPECT_EQ(erro.find("nested deeper than"), std::string::npos);
}

TEST(Json, escrita_de_valor_fundo_nao_recursa) {
  // Built in code, beyond what a reader accepts: the writers keep their own stack.
  const ordered_json v = valor_aninhado(200'000);
  const std::string compacto = json_util::dump_compacto(v);
  // 200,000 opening brackets, as many closing ones and the single 0 make 400,001 characters.
  EXPECT_EQ(compacto.size(), 2u * 200'000 + 1);
  EXPECT_EQ(compacto.substr(0, 3), "[[[");
  // The indented form is checked on three levels only, because its indentation grows with depth
  // and the text would become enormous.
  const std::string diario = json_util::dump_diario(valor_aninhado(3));
  EXPECT_EQ(diario, "[\n  [\n    [\n      0\n    ]\n  ]\n]");
}
