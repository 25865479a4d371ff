#include "devbridge/devbridge_comandos.h"

#include "core/extensoes_dispositivo.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>

namespace devbridge_comandos {
namespace {

using modulo_apple_device::AcessoDispositivos;
using modulo_apple_device::InfoArquivo;
using modulo_apple_device::ServicoArquivos;

const auto& kExtensoesFoto = extensoes_dispositivo::EXTENSOES_FOTO;
const auto& kExtensoesVideo = extensoes_dispositivo::EXTENSOES_VIDEO;
const auto& kPastasOcultas = extensoes_dispositivo::PASTAS_OCULTAS;

struct Falha : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Resposta responder(int status, const ordered_json& objeto) {
  return Resposta{status, json_util::dump_compacto(objeto) + "\n"};
}

Resposta erro(const std::string& texto) { return responder(1, ordered_json{{"erro", texto}}); }

// Upper case of a UTF-8 text. Letters outside ASCII whose upper case is plain ASCII ("ı", the
// "ﬀ" ligatures, the long "ſ") are mapped too, so that every extension the lists hold is found
// whatever letters spell it; other letters outside ASCII are kept as they are.
std::string maiusculas(const std::string& texto) {
  static const std::pair<std::string_view, std::string_view> kEspeciais[] = {
      {"\u0131", "I"},  {"\u017f", "S"},   {"\ufb00", "FF"}, {"\ufb01", "FI"}, {"\ufb02", "FL"},
      {"\ufb03", "FFI"}, {"\ufb04", "FFL"}, {"\ufb05", "ST"}, {"\ufb06", "ST"},
  };
  std::string saida;
  saida.reserve(texto.size());
  for (size_t i = 0; i < texto.size();) {
    const unsigned char c = static_cast<unsigned char>(texto[i]);
    if (c < 0x80) {
      saida += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
      ++i;
      continue;
    }
    bool trocado = false;
    for (const auto& [de, para] : kEspeciais) {
      if (texto.compare(i, de.size(), de) == 0) {
        saida += para;
        i += de.size();
        trocado = true;
        break;
      }
    }
    if (!trocado) saida += texto[i++];
  }
  return saida;
}

// Upper-cased text after the last dot; nullopt when the name has no dot.
std::optional<std::string> extensao(const std::string& nome) {
  const auto ponto = nome.find_last_of('.');
  if (ponto == std::string::npos) return std::nullopt;
  return maiusculas(nome.substr(ponto + 1));
}

bool espaco_ascii(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

ordered_json ler_pedido(const std::string& entrada) {
  if (std::all_of(entrada.begin(), entrada.end(), espaco_ascii)) return ordered_json::object();
  std::string motivo;
  auto pedido = json_util::ler_bytes(entrada, &motivo);
  if (!pedido) throw Falha(motivo);
  if (!pedido->is_object()) throw Falha("o pedido não é um objeto JSON");
  return *pedido;
}

// A non-empty device id given in the request.
std::optional<std::string> udid_do_pedido(const ordered_json& pedido) {
  auto it = pedido.find("udid");
  if (it == pedido.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::string> textos_da_lista(const ordered_json& pedido, const char* chave) {
  std::vector<std::string> saida;
  auto it = pedido.find(chave);
  if (it == pedido.end() || !it->is_array()) return saida;
  for (const auto& e : *it)
    if (e.is_string()) saida.push_back(e.get<std::string>());
  return saida;
}

// The device connection of one command; the file service is closed on every way out.
class Sessao {
 public:
  Sessao(AcessoDispositivos& acesso, const std::string& udid) : servico_(acesso.abrir(udid)) {}
  ~Sessao() {
    try {
      if (servico_) servico_->fechar();
    } catch (...) {
      // a failure while closing changes nothing for the answer
    }
  }
  ServicoArquivos& operator*() { return *servico_; }

 private:
  std::unique_ptr<ServicoArquivos> servico_;
};

std::vector<std::string> subpastas_dcim(ServicoArquivos& afc) {
  std::vector<std::string> nomes = afc.listdir("/DCIM");
  nomes.erase(std::remove_if(nomes.begin(), nomes.end(), [](const std::string& n) { return kPastasOcultas.count(n) > 0; }),
              nomes.end());
  std::sort(nomes.begin(), nomes.end());
  std::vector<std::string> pastas;
  for (const auto& n : nomes) {
    const std::string caminho = "/DCIM/" + n;
    if (afc.isdir(caminho)) pastas.push_back(caminho);
  }
  return pastas;
}

std::string data_local(double ts) {
  const auto t = static_cast<std::time_t>(std::floor(ts));
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return "";
  char buf[32];
  std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M", &tm);
  return buf;
}

ordered_json linha_arquivo(const std::string& nome, const std::string& caminho, const std::optional<InfoArquivo>& info) {
  ordered_json ts = nullptr;
  int64_t tamanho = 0;
  std::string data_str, tam_str;
  if (info) {
    tamanho = info->st_size.value_or(0);
    tam_str = _formatar_tamanho(tamanho);
    if (info->st_mtime_ns) {
      // Microseconds, as a date and time value carries them.
      const double segundos = std::round(static_cast<double>(*info->st_mtime_ns) / 1000.0) / 1e6;
      ts = segundos;
      if (segundos != 0) data_str = data_local(segundos);
    }
  }
  return ordered_json::array({nome, data_str, tam_str, _tipo_arquivo(nome), ts, tamanho, caminho});
}

// Depth first: a subfolder's files come at the place of its name among its siblings.
void listar_recursivo(ServicoArquivos& afc, const std::string& pasta, ordered_json& arquivos) {
  std::vector<std::string> nomes;
  try {
    nomes = afc.listdir(pasta);
  } catch (const std::exception&) {
    return;  // a folder that cannot be listed is skipped
  }
  std::sort(nomes.begin(), nomes.end());
  for (const auto& nome : nomes) {
    if (nome == "." || nome == "..") continue;
    const std::string caminho = pasta + "/" + nome;
    try {
      // One file-information read answers both "is it a folder" and the row's size and time;
      // when it fails the folder question is asked on its own.
      std::optional<InfoArquivo> info;
      bool pasta_item;
      try {
        info = afc.stat(caminho);
        pasta_item = info->pasta;
      } catch (const std::exception&) {
        pasta_item = afc.isdir(caminho);
      }
      if (pasta_item) {
        listar_recursivo(afc, caminho, arquivos);
        continue;
      }
      const auto ext = extensao(nome);
      if (!ext || (!kExtensoesFoto.count(*ext) && !kExtensoesVideo.count(*ext))) continue;
      arquivos.push_back(linha_arquivo(nome, caminho, info));
    } catch (const std::exception&) {
      // an item that fails is dropped; the listing goes on
    }
  }
}

ordered_json listar_pastas(ServicoArquivos& afc, const std::vector<std::string>& pastas) {
  ordered_json arquivos = ordered_json::array();
  for (const auto& p : pastas) listar_recursivo(afc, p, arquivos);
  return arquivos;
}

ordered_json resultado_item(const ordered_json& item, ServicoArquivos& afc, const std::string& udid) {
  ordered_json r = {{"caminho_apple", nullptr}, {"caminho_local", nullptr}, {"erro", nullptr}, {"aviso_data", nullptr}};
  if (!item.is_object()) {
    r["erro"] = "item inválido";
    return r;
  }
  if (auto it = item.find("caminho_apple"); it != item.end()) r["caminho_apple"] = *it;
  const auto& id = r["caminho_apple"];
  const auto pasta = item.find("pasta_destino");
  if (!id.is_string()) {
    r["erro"] = "item inválido";
    return r;
  }
  if (pasta == item.end() || !pasta->is_string() || pasta->get_ref<const std::string&>().empty()) {
    r["erro"] = "pasta_destino ausente ou inválida";
    return r;
  }
  std::optional<std::string> nome;
  if (auto it = item.find("nome_destino"); it != item.end() && it->is_string()) nome = it->get<std::string>();

  // Every item is read through the request's device: an item of another device would copy
  // whatever lies at the same path on this one.
  const auto partes = modulo_apple_device::dividir_caminho_apple(id.get<std::string>());
  if (partes && partes->udid != udid) {
    r["erro"] = "o item pertence a outro dispositivo: " + partes->udid;
    return r;
  }
  modulo_apple_device::DetalheErro detalhe;
  const auto local = modulo_apple_device::baixar_arquivo_apple(
      id.get<std::string>(), pasta->get<std::string>(), nome, afc, detalhe);
  if (local) {
    r["caminho_local"] = *local;
    if (detalhe.aviso_data) r["aviso_data"] = *detalhe.aviso_data;
  } else {
    r["erro"] = detalhe.motivo.value_or("erro desconhecido");
  }
  return r;
}

ordered_json registros_json(const std::vector<modulo_apple_device::RegistroDispositivo>& registros) {
  ordered_json lista = ordered_json::array();
  for (const auto& r : registros) lista.push_back(modulo_apple_device::to_json(r));
  return lista;
}

Resposta comando(const std::string& cmd, const ordered_json& pedido, AcessoDispositivos& acesso) {
  if (cmd == "listar_subpastas") {
    auto udid = udid_do_pedido(pedido);
    if (!udid) {
      const auto dispositivos = acesso.detectar();
      if (dispositivos.empty()) return erro("Nenhum dispositivo Apple conectado.");
      udid = dispositivos.front().udid;
    }
    Sessao sessao(acesso, *udid);
    const auto pastas = subpastas_dcim(*sessao);
    return responder(0, ordered_json{{"udid", *udid}, {"pastas", pastas}});
  }
  if (cmd == "carregar_arquivos") {
    const auto udid = udid_do_pedido(pedido);
    if (!udid) return erro("Campo 'udid' é obrigatório para o comando 'carregar_arquivos'.");
    Sessao sessao(acesso, *udid);
    return responder(0, ordered_json{{"arquivos", listar_pastas(*sessao, textos_da_lista(pedido, "pastas"))}});
  }
  if (cmd == "importar_tudo") {
    auto udid = udid_do_pedido(pedido);
    ordered_json dispositivos;
    if (udid) {
      dispositivos = ordered_json::array({ordered_json{{"udid", *udid}}});
    } else {
      const auto detectados = acesso.detectar();
      if (detectados.empty())
        return responder(0, ordered_json{{"dispositivos", ordered_json::array()},
                                         {"udid", nullptr},
                                         {"pastas", ordered_json::array()},
                                         {"arquivos", ordered_json::array()}});
      udid = detectados.front().udid;
      dispositivos = registros_json(detectados);
    }
    Sessao sessao(acesso, *udid);
    const auto pastas = subpastas_dcim(*sessao);
    auto arquivos = listar_pastas(*sessao, pastas);
    return responder(0, ordered_json{{"dispositivos", dispositivos}, {"udid", *udid}, {"pastas", pastas}, {"arquivos", arquivos}});
  }
  // baixar
  const auto udid = udid_do_pedido(pedido);
  if (!udid) return erro("Campo 'udid' é obrigatório para o comando 'baixar'.");
  const auto it = pedido.find("itens");
  if (it == pedido.end() || !it->is_array() || it->empty())
    return responder(0, ordered_json{{"resultados", ordered_json::array()}});
  Sessao sessao(acesso, *udid);
  ordered_json resultados = ordered_json::array();
  for (const auto& item : *it) resultados.push_back(resultado_item(item, *sessao, *udid));
  return responder(0, ordered_json{{"resultados", resultados}});
}

// A whole decimal number (an optional sign, digits) between white space, Unicode's included.
bool numero_em_texto(const std::string& texto, long long& n) {
  static const std::string_view kEspacos[] = {" ", "\t", "\n", "\v", "\f", "\r", "\u0085", "\u00a0", "\u1680",
                                              "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
                                              "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028",
                                              "\u2029", "\u202f", "\u205f", "\u3000"};
  std::string_view v = texto;
  for (bool mudou = true; mudou && !v.empty();) {
    mudou = false;
    for (const auto e : kEspacos) {
      if (v.substr(0, e.size()) == e) {
        v.remove_prefix(e.size());
        mudou = true;
      }
      if (v.size() >= e.size() && v.substr(v.size() - e.size()) == e) {
        v.remove_suffix(e.size());
        mudou = true;
      }
    }
  }
  if (!v.empty() && v.front() == '+') {
    v.remove_prefix(1);
    if (!v.empty() && v.front() == '-') return false;
  }
  if (v.empty() || v.front() == '+') return false;
  const auto [fim, erro] = std::from_chars(v.data(), v.data() + v.size(), n);
  return erro == std::errc() && fim == v.data() + v.size();
}

}  // namespace

std::string _formatar_tamanho(const ordered_json& valor) {
  long long n;
  if (valor.is_number_integer()) {
    n = valor.get<long long>();
  } else if (valor.is_number_float()) {
    const double d = valor.get<double>();
    if (!std::isfinite(d)) return "";
    n = static_cast<long long>(d);
  } else if (valor.is_string()) {
    if (!numero_em_texto(valor.get_ref<const std::string&>(), n)) return "";
  } else {
    return "";
  }
  char buf[64];
  if (n < 1024) std::snprintf(buf, sizeof buf, "%lld B", n);
  else if (n < 1048576) std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(n) / 1024.0);
  else std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(n) / 1048576.0);
  return buf;
}

std::string _tipo_arquivo(const std::string& nome) {
  const auto ext = extensao(nome);
  if (!ext || ext->empty()) return "Arquivo";
  if (kExtensoesFoto.count(*ext)) return "Foto";
  if (kExtensoesVideo.count(*ext)) return "Vídeo";
  return *ext;
}

Resposta executar(const std::vector<std::string>& argumentos, const std::function<std::string()>& ler_entrada,
                  AcessoDispositivos& acesso) {
  try {
    if (argumentos.empty()) return erro(kUso);
    const std::string& cmd = argumentos.front();
    if (cmd == "detectar") return responder(0, ordered_json{{"dispositivos", registros_json(acesso.detectar())}});
    if (cmd != "listar_subpastas" && cmd != "carregar_arquivos" && cmd != "importar_tudo" && cmd != "baixar")
      return erro("Comando desconhecido: " + cmd);
    return comando(cmd, ler_pedido(ler_entrada ? ler_entrada() : std::string()), acesso);
  } catch (const std::exception& e) {
    return erro(e.what());
  } catch (...) {
    return erro("erro desconhecido");
  }
}

}  // namespace devbridge_comandos
