// A device in memory behind the worker's device-access interface, with switches for the failures
// a real library can give (stat or folder test failing, a read error, an early end of file).
#pragma once

#include "core/modulo_apple_device.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dispositivo_memoria {

struct Item {
  bool pasta = false;
  std::string conteudo;
  std::optional<int64_t> st_size;       // nullopt: the content's size
  std::optional<int64_t> mtime_ns = 1700000000LL * 1000000000LL;
  bool stat_falha = false;
  bool isdir_falha = false;
  bool listar_falha = false;
  int64_t falha_leitura_apos = -1;      // a read past this many bytes throws
  int64_t fim_precoce_apos = -1;        // reads end (0 bytes) after this many bytes
};

struct Arvore {
  std::map<std::string, Item> itens;
  int fechamentos = 0;
  int aberturas = 0;
  int leitores_vivos = 0;
  int chamadas = 0;

  Arvore& pasta(const std::string& caminho);
  Arvore& arquivo(const std::string& caminho, std::string conteudo);
  Item& operator[](const std::string& caminho) { return itens.at(caminho); }
};

class Acesso final : public modulo_apple_device::AcessoDispositivos {
 public:
  std::vector<modulo_apple_device::RegistroDispositivo> registros;
  std::shared_ptr<Arvore> arvore = std::make_shared<Arvore>();
  std::optional<std::string> erro_abrir;  // abrir throws this text
  int deteccoes = 0;
  std::vector<std::string> abertos;       // device ids opened

  std::vector<modulo_apple_device::RegistroDispositivo> detectar() override;
  std::unique_ptr<modulo_apple_device::ServicoArquivos> abrir(const std::string& udid) override;
};

}  // namespace dispositivo_memoria
