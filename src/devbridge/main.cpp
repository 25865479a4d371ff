// devbridge: the device worker. One command word, one JSON request on standard input, one answer
// on standard output, exit status 0 or 1. Only the answer ever reaches standard output.
#include "devbridge/devbridge_comandos.h"
#include "core/modulo_apple_device_registro.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

namespace modulo_apple_device::registro {
namespace {

// Warnings and errors of the device module on standard error, one message per line.
void escrever_mensagem(std::string linha) {
  std::replace(linha.begin(), linha.end(), '\n', ' ');  // a path with a line break stays on one line
  std::replace(linha.begin(), linha.end(), '\r', ' ');
  linha += '\n';
  std::fwrite(linha.data(), 1, linha.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void info(const std::string&) {}
void warn(const std::string& mensagem) { escrever_mensagem(mensagem); }
void error(const std::string& mensagem) { escrever_mensagem(mensagem); }

}  // namespace modulo_apple_device::registro

namespace {

std::string ler_tudo(int fd) {
  std::string dados;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      dados.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return dados;
    }
  }
}

// The answer in slices of at most 8192 bytes.
bool escrever(int fd, const std::string& texto) {
  size_t feito = 0;
  while (feito < texto.size()) {
    const size_t fatia = std::min<size_t>(8192, texto.size() - feito);
    const ssize_t n = ::write(fd, texto.data() + feito, fatia);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    feito += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A device that drops its connection must give a failed read, not a killed worker.
  std::signal(SIGPIPE, SIG_IGN);

  // The answer gets a private copy of standard output; anything else the libraries print goes
  // to standard error, so it can never mix with the answer.
  const int saida = ::dup(STDOUT_FILENO);
  if (saida < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;

  // While bytes arrive, a line a second tells the main program that the copy is alive: it ends a
  // download that stays silent, whatever size the device declared.
  modulo_apple_device::definir_aviso_progresso([ultimo = std::chrono::steady_clock::time_point{}](int64_t copiados) mutable {
    const auto agora = std::chrono::steady_clock::now();
    if (agora - ultimo < std::chrono::seconds(1)) return;
    ultimo = agora;
    const std::string linha = std::string(modulo_apple_device::kLinhaProgresso) + std::to_string(copiados) + " bytes\n";
    std::fwrite(linha.data(), 1, linha.size(), stderr);
    std::fflush(stderr);
  });

  std::vector<std::string> argumentos;
  if (argc > 1) argumentos.emplace_back(argv[1]);
  const auto resposta = devbridge_comandos::executar(
      argumentos, std::function<std::string()>([] { return ler_tudo(STDIN_FILENO); }),
      modulo_apple_device::acesso_biblioteca());
  if (!escrever(saida, resposta.texto)) return 1;
  return resposta.status;
}
