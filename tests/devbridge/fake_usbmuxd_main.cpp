// Runs the fake usbmuxd on its own, for checking it with libimobiledevice's tools and for the
// benchmark: prints the socket address, then serves until standard input closes.
//   fake_usbmuxd [--arquivos N] [--tamanho BYTES] [--atraso MS] [--grandes K] [--tamanho-grande BYTES]
//                [--foto-listada BYTES]
// One iPhone with /DCIM/100APPLE holding N files IMG_0001.JPG... of BYTES bytes each, and
// /DCIM/101APPLE holding K videos IMG_0001.MOV... of the large size. --foto-listada adds
// /DCIM/100APPLE/PANORAMA.JPG, a small file the device lists with that size. The lines
// "desconectar" and "reconectar" on standard input unplug the iPhone and plug it back in;
// "travar N" stalls every file read past N bytes of a connection, "destravar" lets them go on.
#include "support/fake_usbmuxd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  int arquivos = 3;
  long tamanho = 10240;
  int atraso = 0;
  int grandes = 0;
  long long tamanho_grande = 200LL * 1024 * 1024;
  long long foto_listada = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--arquivos")) arquivos = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--tamanho")) tamanho = std::atol(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--atraso")) atraso = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--grandes")) grandes = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--tamanho-grande")) tamanho_grande = std::atoll(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--foto-listada")) foto_listada = std::atoll(argv[i + 1]);
  }
  fake_usbmuxd::Dispositivo d;
  d.udid = "00008110-000A1B2C3D4E5F60";
  for (int i = 1; i <= arquivos; ++i) {
    char nome[64];
    std::snprintf(nome, sizeof nome, "/DCIM/100APPLE/IMG_%04d.JPG", i);
    d.arquivo(nome, std::string(static_cast<size_t>(tamanho), static_cast<char>('a' + i % 26)), 1700000000 + i);
  }
  for (int i = 1; i <= grandes; ++i) {
    char nome[64];
    std::snprintf(nome, sizeof nome, "/DCIM/101APPLE/IMG_%04d.MOV", i);
    d.arquivo(nome, std::string(static_cast<size_t>(tamanho_grande), static_cast<char>('A' + i % 26)), 1700000000 + i);
  }
  if (foto_listada >= 0) {
    d.arquivo("/DCIM/100APPLE/PANORAMA.JPG", "panorama", 1700000500);
    d.no("/DCIM/100APPLE/PANORAMA.JPG").tamanho_declarado = foto_listada;
  }
  const std::string udid = d.udid;
  fake_usbmuxd::Servico s;
  s.atraso_ms = atraso;
  s.adicionar(std::move(d));
  std::string erro;
  if (!s.iniciar(&erro)) {
    std::cerr << "fake_usbmuxd: " << erro << "\n";
    return 1;
  }
  std::cout << s.endereco() << std::endl;
  std::string linha;
  while (std::getline(std::cin, linha)) {
    if (linha == "desconectar") s.desconectar(udid);
    else if (linha == "reconectar") s.reconectar(udid);
    else if (linha.rfind("travar ", 0) == 0) s.travar_apos_bytes = std::atoll(linha.c_str() + 7);
    else if (linha == "destravar") s.travar_apos_bytes = -1;
  }
  s.parar();
  return 0;
}
