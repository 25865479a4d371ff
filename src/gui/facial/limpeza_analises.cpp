// Start-up clean-up of old work files: the question box; the listing and deleting are in
// fluxo_trabalho.
#include "gui/facial/limpeza_analises.h"

#include "core/fluxo_trabalho.h"
#include "gui/registro_componentes.h"
#include "gui/theme_constants.h"
#include "utils/i18n.h"

#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

using i18n::t;

namespace tela_facial {
namespace {

// Holds the replacement question in a function-local static, so it exists from the first call
// whichever function gets there first. It is returned by reference because
// definir_pergunta_limpeza assigns through it. Until then it is empty, tests as false, and
// perguntar goes on to the real box.
std::function<bool(QWidget*, const QString&, const QString&)>& pergunta_teste() {
  static std::function<bool(QWidget*, const QString&, const QString&)> fn;
  return fn;
}

bool perguntar(QWidget* pai, const QString& titulo, const QString& texto) {
  // Checked before the platform test, so a replacement question is also asked offscreen.
  if (pergunta_teste()) return pergunta_teste()(pai, titulo, texto);
  // Offscreen nobody can answer: keep the files.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return false;
  QMessageBox caixa(pai);
  caixa.setIcon(QMessageBox::Question);
  caixa.setWindowTitle(titulo);
  caixa.setText(texto);
  caixa.setStyleSheet(theme_constants::estilo_dialogo_base());
  QPushButton* apagar = caixa.addButton(t("limpeza_analises.apagar"), QMessageBox::AcceptRole);
  apagar->setStyleSheet(theme_constants::estilo_botao_dialogo_negativo());
  QPushButton* manter = caixa.addButton(t("limpeza_analises.manter"), QMessageBox::RejectRole);
  manter->setStyleSheet(theme_constants::estilo_botao_dialogo_positivo());
  // Keep is both the default and the escape button, so neither Enter on the fresh box nor closing
  // it deletes anything.
  caixa.setDefaultButton(manter);
  caixa.setEscapeButton(manter);
  caixa.exec();
  return caixa.clickedButton() == apagar;
}

}  // namespace

void definir_pergunta_limpeza(std::function<bool(QWidget*, const QString&, const QString&)> pergunta) {
  pergunta_teste() = std::move(pergunta);
}

void limpar_analises_antigas(QWidget* parent) {
  const QString pasta = fluxo_trabalho::pasta_analises();
  if (!QDir(pasta).exists()) return;
  // The names shown are the very ones handed to apagar_antigos, so a file that becomes old while
  // the box is open is not deleted unannounced.
  const QStringList nomes = fluxo_trabalho::listar_antigos(pasta);
  if (nomes.isEmpty()) return;
  QStringList linhas;
  for (const QString& n : nomes) linhas.append(QStringLiteral("• ") + n);
  // Two names a and b give n = 2 and the lines "• a" and "• b".
  const QString texto = t("limpeza_analises.texto")
                            .fmt({{"n", static_cast<int>(nomes.size())},
                                  {"dias", fluxo_trabalho::DIAS_LIMPEZA},
                                  {"nomes", linhas.join('\n')}});
  if (perguntar(parent, t("limpeza_analises.titulo"), texto)) fluxo_trabalho::apagar_antigos(pasta, nomes);
}

}  // namespace tela_facial

namespace registro_componentes::fabricas {

// The tela_facial qualifier is needed: unqualified, the name would find this function and recurse.
void limpar_analises_antigas(QWidget* parent) { tela_facial::limpar_analises_antigas(parent); }

}  // namespace registro_componentes::fabricas
