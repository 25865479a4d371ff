// The device worker's commands: one command word, one JSON request, one complete answer line.
// Runs against any AcessoDispositivos, so the commands can be exercised over a device in memory.
#pragma once

#include "core/modulo_apple_device.h"

#include <QByteArray>

#include <functional>
#include <string>
#include <vector>

namespace devbridge_comandos {

inline constexpr const char* kUso = "Uso: devbridge <detectar|listar_subpastas|carregar_arquivos|baixar>";

struct Resposta {
  int status = 1;     // exit status: 0 success, 1 any failure
  std::string texto;  // the whole answer: one JSON object in ASCII and "\n"
};

// argumentos: the command line after the program name. ler_entrada is called at most once, and
// not at all for "detectar". Never throws.
Resposta executar(const std::vector<std::string>& argumentos, const std::function<QByteArray()>& ler_entrada,
                  modulo_apple_device::AcessoDispositivos& acesso);

// Size and type texts of the file listing.
std::string _formatar_tamanho(const ordered_json& valor);
std::string _tipo_arquivo(const std::string& nome);

}  // namespace devbridge_comandos
