// The workspace screen as the main window builds it. The task subclasses sit between
// DesktopBase and this class; the screen is built here, once every override exists.
#pragma once

#include "gui/desktop/desktop_converter.h"

class Desktop : public ConverterMixin {
  Q_OBJECT
 public:
  explicit Desktop(QWidget* parent = nullptr);

  // Readies what the class needs before the first screen is built (the types its workers hand
  // over); safe on the launcher's loader thread, builds no widget, never throws.
  static void preparar_classe();

  // ---- work files (desktop_fluxo.cpp) ----
  // The face section of the opened file when no face tab took it (a Desktop built without one):
  // kept as read, so the next whole save writes it back instead of dropping it.
  std::optional<fluxo_trabalho::SecaoRF> _secao_rf_lida;
  void _btn_abrir_trabalho() override;
  void _btn_salvar_trabalho() override;
  void _btn_salvar_como_trabalho() override;
  void _autosave() override;
  void _verificar_primeira_carga() override;
  void _agendar_autosave() override;
  // The face tab's share of work files (desktop_fluxo.cpp).
  std::optional<fluxo_trabalho::SnapshotRF> _snapshot_rf_facial() override;
  bool _gravar_tags_se_pendente_facial(int n) override;

 protected:
  // The face tab on page 1 of the right card.
  AbaFacialBase* _criar_tela_facial() override;
};
