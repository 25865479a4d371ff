#include "gui/relatorio_falhas.h"

#include <QFile>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace relatorio_falhas {
namespace {

// Everything the handler touches is set up before it can run: no allocation, no locks, no stdio
// inside it, only write/open/read/close and the pre-loaded unwinder.
int g_fd = -1;
char g_caminho[PATH_MAX];
std::atomic<bool> g_instalado{false};
std::atomic<int> g_em_curso{0};
alignas(16) char g_pilha_alternativa[256 * 1024];

constexpr int SINAIS[] = {SIGSEGV, SIGABRT, SIGILL, SIGFPE, SIGBUS};

const char* nome_sinal(int sinal) {
  switch (sinal) {
    case SIGSEGV: return "SIGSEGV (acesso inválido à memória)";
    case SIGABRT: return "SIGABRT (abort)";
    case SIGILL: return "SIGILL (instrução ilegal)";
    case SIGFPE: return "SIGFPE (erro aritmético)";
    case SIGBUS: return "SIGBUS (erro de barramento)";
    default: return "sinal fatal";
  }
}

void escrever(int fd, const char* s) {
  size_t n = std::strlen(s);
  while (n > 0) {
    const ssize_t w = ::write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void escrever_decimal(int fd, unsigned long v) {
  char buf[24];
  int i = sizeof buf - 1;
  buf[i] = '\0';
  do {
    buf[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && i > 0);
  escrever(fd, buf + i);
}

void escrever_hex(int fd, unsigned long v) {
  char buf[24];
  int i = sizeof buf - 1;
  buf[i] = '\0';
  do {
    buf[--i] = "0123456789abcdef"[v & 0xf];
    v >>= 4;
  } while (v && i > 2);
  buf[--i] = 'x';
  buf[--i] = '0';
  escrever(fd, buf + i);
}

// Copies the thread name from /proc/self/task/<tid>/comm without its line break.
void escrever_nome_thread(int fd, long tid) {
  char caminho[64] = "/proc/self/task/";
  char num[24];
  int i = sizeof num - 1;
  num[i] = '\0';
  unsigned long v = static_cast<unsigned long>(tid);
  do {
    num[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && i > 0);
  std::strcat(caminho, num + i);
  std::strcat(caminho, "/comm");
  const int c = ::open(caminho, O_RDONLY | O_CLOEXEC);
  if (c < 0) return;
  char nome[32];
  const ssize_t n = ::read(c, nome, sizeof nome - 1);
  ::close(c);
  if (n <= 0) return;
  nome[n] = '\0';
  if (char* nl = std::strchr(nome, '\n')) *nl = '\0';
  escrever(fd, " (");
  escrever(fd, nome);
  escrever(fd, ")");
}

struct EntradaDir64 {
  unsigned long long d_ino;
  long long d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// Lists the other threads of the process by id and name: their stacks can't be walked from here.
void escrever_outras_threads(int fd, long tid_atual) {
  const int d = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return;
  escrever(fd, "Outras threads do processo (só a pilha da thread que falhou pode ser lida):\n");
  alignas(8) char buf[4096];
  while (true) {
    const long n = ::syscall(SYS_getdents64, d, buf, sizeof buf);
    if (n <= 0) break;
    for (long pos = 0; pos < n;) {
      const auto* e = reinterpret_cast<const EntradaDir64*>(buf + pos);
      pos += e->d_reclen;
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      long tid = 0;
      for (const char* p = e->d_name; *p >= '0' && *p <= '9'; ++p) tid = tid * 10 + (*p - '0');
      if (tid == tid_atual) continue;
      escrever(fd, "  thread ");
      escrever_decimal(fd, static_cast<unsigned long>(tid));
      escrever_nome_thread(fd, tid);
      escrever(fd, "\n");
    }
  }
  ::close(d);
}

void tratar_sinal(int sinal, siginfo_t* info, void*) {
  // A second fatal signal (another thread, or a fault inside this report) goes straight to the
  // default action so the process never hangs here.
  if (g_em_curso.fetch_add(1) == 0) {
    int fd = ::open(g_caminho, O_WRONLY | O_APPEND | O_CLOEXEC);  // follows a rotation of the log
    const bool proprio = fd >= 0;
    if (!proprio) fd = g_fd;
    if (fd >= 0) {
      const long tid = ::syscall(SYS_gettid);
      escrever(fd, "\nFALHA FATAL: ");
      escrever(fd, nome_sinal(sinal));
      escrever(fd, ", sinal ");
      escrever_decimal(fd, static_cast<unsigned long>(sinal));
      if (info && (sinal == SIGSEGV || sinal == SIGBUS || sinal == SIGILL || sinal == SIGFPE)) {
        escrever(fd, ", endereço ");
        escrever_hex(fd, reinterpret_cast<unsigned long>(info->si_addr));
      }
      escrever(fd, "\nThread que falhou: ");
      escrever_decimal(fd, static_cast<unsigned long>(tid));
      escrever_nome_thread(fd, tid);
      escrever(fd, "\nPilha (chamada mais recente primeiro):\n");
      void* quadros[128];
      const int n = ::backtrace(quadros, 128);
      ::backtrace_symbols_fd(quadros, n, fd);
      escrever_outras_threads(fd, tid);
      escrever(fd, "Fim do relatório de falha.\n");
      if (proprio) ::close(fd);
    }
  }
  struct sigaction padrao {};
  padrao.sa_handler = SIG_DFL;
  sigemptyset(&padrao.sa_mask);
  ::sigaction(sinal, &padrao, nullptr);
  ::raise(sinal);  // delivered on return with the default action: the same end as without us
}

}  // namespace

bool instalar(const QString& caminho_log) {
  if (g_instalado.load()) return true;
  const QByteArray c = QFile::encodeName(caminho_log);
  if (c.size() >= static_cast<int>(sizeof g_caminho)) return false;
  const int fd = ::open(c.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::memcpy(g_caminho, c.constData(), static_cast<size_t>(c.size()) + 1);
  g_fd = fd;

  // The first backtrace() loads the unwinder (it allocates); doing it now keeps the handler clean.
  void* aquecer[2];
  ::backtrace(aquecer, 2);

  stack_t pilha {};
  pilha.ss_sp = g_pilha_alternativa;
  pilha.ss_size = sizeof g_pilha_alternativa;
  ::sigaltstack(&pilha, nullptr);

  struct sigaction acao {};
  acao.sa_sigaction = tratar_sinal;
  acao.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&acao.sa_mask);
  for (int s : SINAIS) ::sigaction(s, &acao, nullptr);
  g_instalado.store(true);
  return true;
}

bool instalado() { return g_instalado.load(); }

}  // namespace relatorio_falhas
