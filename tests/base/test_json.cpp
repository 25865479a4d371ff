/*
 * Compares the compact and the diary form of JSON, the text of floats and the handling of bad
 * input with exact strings.
 */
#include "utils/json_util.h"

#include <gtest/gtest.h>

TEST(Json, formas_escritas) {
  ordered_json j = ordered_json::object();
  j["z"] = "São 😀";
  j["a"] = ordered_json::array({1, 2.5, true, nullptr});
  j["vazio"] = ordered_json::object();
  // Keys keep insertion order, and the emoji needs a surrogate pair when escaped.
  EXPECT_EQ(json_util::dump_compacto(j),
            R"({"z": "S\u00e3o \ud83d\ude00", "a": [1, 2.5, true, null], "vazio": {}})");
  EXPECT_EQ(json_util::dump_diario(j),
            "{\n  \"z\": \"São 😀\",\n  \"a\": [\n    1,\n    2.5,\n    true,\n    null\n  ],\n  \"vazio\": {}\n}");
}

// Exponents start at 1e16 and below 0.0001; whole values keep ".0".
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
  // The literal is split because "b" would otherwise be read as another hex digit.
  ordered_json j = std::string("a\xff" "b");
  EXPECT_EQ(json_util::dump_diario(j), "\"a\xEF\xBF\xBD" "b\"");
  std::string erro;
  EXPECT_FALSE(json_util::ler("{\"a\":", &erro).has_value());
  EXPECT_FALSE(erro.empty());
  EXPECT_TRUE(json_util::ler("[1]").has_value());
}
