// The device worker's commands: one command word, one JSON request, one complete answer line.
// Runs against any AcessoDispositivos, so the commands can be exercised over a device in memory.
#pragma once

#include "core/modulo_apple_device.h"

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace devbridge_comandos {

inline constexpr const char* kUso = "Uso: devbridge <detectar|listar_subpastas|carregar_arquivos|baixar>";

struct Resposta {
  int status = 1;     // exit status: 0 success, 1 any failure
  std::string texto;  // the whole answer: one JSON object in ASCII and "\n"
};

// argumentos: the command line after the program name. ler_entrada is called at most once, and
// not at all for "detectar". Never throws.
Resposta executar(const std::vector<std::string>& argumentos, const std::function<std::string()>& ler_entrada,
                  modulo_apple_device::AcessoDispositivos& acesso);

// The same with any reader whose result holds its bytes at data() and size() (a QByteArray in
// the program's tests), so this header stays free of Qt.
template <class Ler>
  requires(!std::is_convertible_v<Ler, std::function<std::string()>> && std::is_invocable_v<Ler&>)
Resposta executar(const std::vector<std::string>& argumentos, Ler ler_entrada,
                  modulo_apple_device::AcessoDispositivos& acesso) {
  return executar(
      argumentos,
      std::function<std::string()>([ler = std::move(ler_entrada)]() mutable {
        const auto dados = ler();
        return std::string(std::string_view(dados.data(), static_cast<size_t>(dados.size())));
      }),
      acesso);
}

// Size and type texts of the file listing.
std::string _formatar_tamanho(const ordered_json& valor);
std::string _tipo_arquivo(const std::string& nome);

}  // namespace devbridge_comandos
