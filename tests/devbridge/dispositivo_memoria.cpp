/*
 * Serves listings, file information and reads from a tree held in memory, and turns the switches
 * set on an item into the errors a device would give. Acesso hands out a Servico on the shared
 * tree, and opening a file there gives a Leitor with its own copy of the item, so later edits
 * don't reach a reader already open. Each holds a shared pointer, which keeps the tree and its
 * counters alive. Closing a service is just counted; it doesn't block later calls.
 */
#include "dispositivo_memoria.h"

namespace dispositivo_memoria {
namespace {

using modulo_apple_device::ErroDispositivo;

// "/DCIM/A" gives "/DCIM"; "/DCIM" and "/" both give "/", so a walk upwards ends at the root.
std::string pai(const std::string& c) {
  const auto p = c.find_last_of('/');
  return p == 0 || p == std::string::npos ? "/" : c.substr(0, p);
}

class Leitor final : public modulo_apple_device::LeitorArquivo {
 public:
  Leitor(std::shared_ptr<Arvore> a, Item item) : arvore_(std::move(a)), item_(std::move(item)) { ++arvore_->leitores_vivos; }
  ~Leitor() override { --arvore_->leitores_vivos; }
  size_t ler(char* buf, size_t n) override {
    // The limit is tested between reads: with a limit of 10 and reads of 8 bytes, a long file
    // yields 8, 8 and then 0.
    if (item_.fim_precoce_apos >= 0 && pos_ >= static_cast<size_t>(item_.fim_precoce_apos)) return 0;
    const size_t k = std::min(n, item_.conteudo.size() - pos_);
    // The error comes before anything is copied. With a limit of 10 and reads of 8, the second
    // read throws and the position stays at 8.
    if (item_.falha_leitura_apos >= 0 && pos_ + k > static_cast<size_t>(item_.falha_leitura_apos))
      throw ErroDispositivo("AfcError", "leitura interrompida");
    std::copy_n(item_.conteudo.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }

 private:
  std::shared_ptr<Arvore> arvore_;
  Item item_;
  size_t pos_ = 0;
};

class Servico final : public modulo_apple_device::ServicoArquivos {
 public:
  explicit Servico(std::shared_ptr<Arvore> a) : arvore_(std::move(a)) {}
  std::vector<std::string> listdir(const std::string& c) override {
    const Item& i = achar(c);
    if (!i.pasta || i.listar_falha) throw ErroDispositivo("AfcError", "não listável: " + c);
    std::vector<std::string> nomes{".", ".."};
    for (const auto& [p, _] : arvore_->itens)
      if (p != "/" && pai(p) == c) nomes.push_back(p.substr(p.find_last_of('/') + 1));
    std::reverse(nomes.begin(), nomes.end());  // devices answer in no particular order
    return nomes;
  }
  bool isdir(const std::string& c) override {
    const Item& i = achar(c);
    if (i.isdir_falha) throw ErroDispositivo("AfcError", "isdir falhou: " + c);
    return i.pasta;
  }
  modulo_apple_device::InfoArquivo stat(const std::string& c) override {
    const Item& i = achar(c);
    if (i.stat_falha) throw ErroDispositivo("AfcError", "stat falhou: " + c);
    // Tests whether a size was set, not its value, so a declared size of 0 is honoured.
    return {i.st_size ? i.st_size : static_cast<int64_t>(i.conteudo.size()), i.mtime_ns, i.pasta};
  }
  std::unique_ptr<modulo_apple_device::LeitorArquivo> abrir(const std::string& c) override {
    const Item& i = achar(c);
    if (i.pasta) throw ErroDispositivo("AfcError", "é pasta: " + c);
    return std::make_unique<Leitor>(arvore_, i);
  }
  void fechar() override { ++arvore_->fechamentos; }

 private:
  const Item& achar(const std::string& c) {
    // Counted before the lookup, so calls for missing paths count too.
    ++arvore_->chamadas;
    auto it = arvore_->itens.find(c);
    if (it == arvore_->itens.end()) throw ErroDispositivo("AfcError", "não encontrado: " + c);
    return it->second;
  }
  std::shared_ptr<Arvore> arvore_;
};

}  // namespace

Arvore& Arvore::pasta(const std::string& caminho) {
  // Creates the missing parents as well, up to the root.
  for (std::string c = caminho;; c = pai(c)) {
    itens[c].pasta = true;
    if (c == "/") break;
  }
  return *this;
}

Arvore& Arvore::arquivo(const std::string& caminho, std::string conteudo) {
  pasta(pai(caminho));
  Item i;
  i.conteudo = std::move(conteudo);
  itens[caminho] = std::move(i);
  return *this;
}

std::vector<modulo_apple_device::RegistroDispositivo> Acesso::detectar() {
  ++deteccoes;
  return registros;
}

std::unique_ptr<modulo_apple_device::ServicoArquivos> Acesso::abrir(const std::string& udid) {
  // Recorded before the possible throw, so failed attempts are listed too.
  abertos.push_back(udid);
  if (erro_abrir) throw ErroDispositivo("LockdownError", *erro_abrir);
  return std::make_unique<Servico>(arvore);
}

}  // namespace dispositivo_memoria
