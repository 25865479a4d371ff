// The device listing's file kinds and the DCIM folders it hides. Shared by the worker, which lists,
// and the import screen, which shows and checks the rows.
#pragma once

#include <set>
#include <string>

namespace extensoes_dispositivo {

// Compared with the upper-cased text after a name's last dot.
inline const std::set<std::string> EXTENSOES_FOTO = {"BMP", "DNG", "GIF", "JPG", "PNG", "RAW",
                                                     "HEIC", "HEIF", "JPEG", "TIFF", "WEBP"};
inline const std::set<std::string> EXTENSOES_VIDEO = {"3GP", "AVI", "FLV", "M4V", "MKV", "MOV", "MP4", "WMV"};

// Hidden entries of /DCIM (exact, case-sensitive names).
inline const std::set<std::string> PASTAS_OCULTAS = {".", "..", ".MISC", ".THMB", "PhotoData"};

}  // namespace extensoes_dispositivo
