// The face engine's module: its folders, accepted file types and model files (each checked
// against a pinned size and SHA-256 before it is ever loaded, fetched again when bad or missing).
// The engine itself (detector, embedder, MotorFacial) is in motor_facial.h, which needs OpenCV.
#pragma once

#include "core/modulo_facial_tags.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace modulo_facial {

// Cache of the 96 px face crops: the private per-user cache folder of this name (created when
// missing; empty when it is refused, e.g. a symlink or another user's folder).
inline constexpr char NOME_CACHE_FRAGMENTOS[] = "quelto_rostos";
QString PASTA_TEMP();
// Where the model files are looked for first and stored: assets/models/facial under the program root.
QString PASTA_MODELOS_FACIAL();
// Second place, used for downloads when the first can't be written: models/facial in the
// per-user data folder.
QString PASTA_MODELOS_USUARIO();

inline constexpr char MODELO_YUNET[] = "face_detection_yunet_2023mar.onnx";
inline constexpr char MODELO_SFACE[] = "face_recognition_sface_2021dec.onnx";
inline constexpr char URL_MODELO_YUNET[] =
    "https://github.com/opencv/opencv_zoo/raw/main/models/face_detection_yunet/face_detection_yunet_2023mar.onnx";
inline constexpr char URL_MODELO_SFACE[] =
    "https://github.com/opencv/opencv_zoo/raw/main/models/face_recognition_sface/face_recognition_sface_2021dec.onnx";

// Extensions the per-file analysis accepts, compared with the extension in upper case.
const QStringList& EXTENSOES_IMAGEM_SUPORTADAS();
bool extensao_suportada(const QString& caminho);

// One model file: its name in the folders, where to fetch it, and what it must be.
struct ModeloFacial {
  QString nome;
  QString url;
  qint64 bytes = 0;
  QByteArray sha256;  // lower-case hex
};

// The two model files and the two folders they are searched in (in this order).
struct TabelaModelos {
  ModeloFacial detector;
  ModeloFacial reconhecedor;
  QString pasta;          // empty: PASTA_MODELOS_FACIAL()
  QString pasta_usuario;  // empty: PASTA_MODELOS_USUARIO()
};

// The pinned table (YuNet 2023mar and SFace 2021dec) unless a test replaced it.
TabelaModelos tabela_modelos();
// The one seam for tests: another table (local addresses, other files); nullopt restores the pinned one.
void definir_tabela_modelos(std::optional<TabelaModelos> tabela);

// Whether the file has exactly the pinned size and SHA-256; the reason (expected and actual) in *erro.
bool verificar_arquivo_modelo(const QString& caminho, const ModeloFacial& modelo, QString* erro = nullptr);

// A checked path of the model: an existing file that passes the check in the first folder, then in
// the second; a bad file found on the way is renamed "<name>.invalido" and never loaded. Otherwise
// the file is fetched (under a lock, into the first writable folder), checked and put in place.
// nullopt with the reason in *erro when no good file can be had. Blocking (network); never on the
// GUI thread. Never raises.
std::optional<QString> _garantir_modelo(const ModeloFacial& modelo, const QString& pasta,
                                        const QString& pasta_usuario, QString* erro = nullptr);

// Both models of the current table, checked (fetched once each when needed).
struct CaminhosModelos {
  QString detector;
  QString reconhecedor;
};
std::optional<CaminhosModelos> garantir_modelos(QString* erro = nullptr);
// Only the recogniser (the filter needs no detector).
std::optional<QString> garantir_reconhecedor(QString* erro = nullptr);

}  // namespace modulo_facial
