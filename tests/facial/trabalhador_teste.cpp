// A stand-in worker for the pool tests: speaks the worker protocol, and misbehaves on files whose
// names carry a marker: "morre" (crashes), "trava" (never answers), "lixo" (answers garbage),
// "idtrocado" (wrong id), "dimerrada" (vector of the wrong length), "enxurrada" (2 MB on stderr
// first), "sem_rosto" (no face). "pessoaK" gives the unit vector e_(K mod 4); others (1,1,1,1)/2.
// QUELTO_TESTE_SEM_MODELO in the environment makes it report models that did not load.
#include <QByteArray>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <nlohmann/json.hpp>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

int main() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int saida = ::dup(STDOUT_FILENO);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  FILE* out = ::fdopen(saida, "w");
  std::fprintf(stderr, "pronto %d\n", static_cast<int>(::getpid()));
  if (std::getenv("QUELTO_TESTE_SEM_MODELO")) {
    std::fprintf(out, "{\"pronto\":true,\"versao\":1,\"detector\":false,\"erro\":\"modelo de teste recusado\"}\n");
    std::fflush(out);
  } else {
    std::fprintf(out, "{\"pronto\":true,\"versao\":1,\"detector\":true,\"dimensao\":4}\n");
    std::fflush(out);
  }
  std::string linha;
  while (std::getline(std::cin, linha)) {
    const auto pedido = nlohmann::json::parse(linha);
    const int id = pedido["id"].get<int>();
    const QString nome = QFileInfo(QString::fromStdString(pedido["caminho"].get<std::string>())).fileName();
    std::fprintf(stderr, "visto: %s\n", nome.toUtf8().constData());
    std::fflush(stderr);
    if (nome.contains("morre")) std::abort();
    if (nome.contains("trava")) std::this_thread::sleep_for(std::chrono::hours(1));
    if (nome.contains("lixo")) {
      std::fprintf(out, "isto não é json\n");
      std::fflush(out);
      continue;
    }
    if (nome.contains("enxurrada")) {
      const std::string bloco(1023, 'x');
      for (int i = 0; i < 2048; ++i) std::fprintf(stderr, "%s\n", bloco.c_str());
      std::fflush(stderr);
    }
    float v[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    const auto m = QRegularExpression("pessoa(\\d+)").match(nome);
    if (m.hasMatch()) {
      v[0] = v[1] = v[2] = v[3] = 0;
      v[m.captured(1).toInt() % 4] = 1;
    }
    const int n = nome.contains("dimerrada") ? 3 : 4;
    const QByteArray b64 = QByteArray(reinterpret_cast<const char*>(v), n * 4).toBase64();
    nlohmann::json r;
    r["id"] = nome.contains("idtrocado") ? id + 1 : id;
    r["rostos"] = nlohmann::json::array();
    if (!nome.contains("sem_rosto"))
      r["rostos"].push_back({{"bbox", {1, 2, 11, 12}}, {"score", 0.9}, {"embedding", b64.toStdString()}});
    std::fprintf(out, "%s\n", r.dump().c_str());
    std::fflush(out);
  }
  return 0;
}
