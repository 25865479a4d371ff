// Shared by the tag tests of the workspace: a Desktop offscreen with its dialogs answered in code,
// pictures with tags or a GPS position made in code.
#pragma once

#include "gui/desktop/desktop.h"
#include "support/servidor_http_local.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace apoio_gui_tags {

bool esperar(const std::function<bool()>& condicao, int ms = 30000);

// A 16x16 JPEG with a small EXIF block.
QString jpeg(const QString& pasta, const QString& nome);
// The same with a GPS position written by the real ExifTool.
QString jpeg_com_gps(const QString& pasta, const QString& nome, double lat, double lon);
// A PNG whose eXIf block holds the person names as UserComment.
QString png_com_nomes(const QString& pasta, const QString& nome, const QString& nomes);

struct Mesa {
  ServidorHttpLocal servidor;
  Desktop desktop;
  QStringList resultados;  // "title|kind"
  QString ultima_mensagem;

  Mesa();
  ~Mesa();
  void listar(const QStringList& caminhos);
  void selecionar(const QStringList& caminhos);
  // The view's row of a listed path.
  QModelIndex linha_de(const QString& caminho) const;
  // The row's tags count as read (as after a hover or the pre-load).
  void marcar_tags_lidas(const QString& caminho);
};

}  // namespace apoio_gui_tags
