// The shared file list: rows, adding, removing, the Recycle Bin, sorting, widths and counters.
#include "gui/desktop/desktop_base.h"

#include "gui/desktop/desktop_workers.h"
#include "utils/i18n.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace theme_constants;

QString DesktopBase::_chave_caminho(const QString& caminho) { return lista_regras::chave_caminho(caminho); }
bool DesktopBase::_arquivo_ja_na_lista(const QString& caminho) const { return _caminhos_na_lista.contem_caminho(caminho); }
QSet<QString> DesktopBase::_construir_conjunto_caminhos_tv() const { return _caminhos_na_lista.chaves(); }
QString DesktopBase::_formatar_tamanho_arquivo(std::int64_t bytes) { return lista_regras::formatar_tamanho_arquivo(bytes); }
double DesktopBase::_ler_timestamp_origem(const QString& caminho) { return lista_regras::ler_timestamp_origem(caminho); }
lista_regras::MetadadosArquivo DesktopBase::_obter_metadata_arquivo_tv(const QString& caminho) {
  return lista_regras::obter_metadata_arquivo(caminho, t("comum.sem_ext"));
}
void DesktopBase::_preencher_item_arquivo_tv(QTreeWidgetItem*, const QString&, std::optional<lista_regras::MetadadosArquivo>) {}
void DesktopBase::selecionar_arquivos_dialogo() {}
void DesktopBase::_on_files_dropped(const QStringList&) {}
void DesktopBase::remover_itens_selecionados() {}
void DesktopBase::_deletar_selecionados_lixeira() {}
void DesktopBase::_remover_arquivos_deletados_da_treeview(const QStringList&, bool) {}
QStringList DesktopBase::_obter_itens_da_lista() const { return {}; }
void DesktopBase::_atualizar_total_arquivos() {}
void DesktopBase::_atualizar_estado_botao_remover() {}
void DesktopBase::_marcar_todas() {}
void DesktopBase::_desmarcar_todas() {}
void DesktopBase::_aplicar_ordenacao_tv(int, Qt::SortOrder) {}
void DesktopBase::_alternar_ordenacao_tv(int) {}
void DesktopBase::_atualizar_rotulos_header_tv() {}
void DesktopBase::_ajustar_larguras_iniciais_tv() {}
QList<QTreeWidgetItem*> DesktopBase::_iterar_itens_treeview() const { return {}; }
void DesktopBase::_abrir_arquivo_externo(const QString&) {}
void DesktopBase::_remover_linhas(const QSet<QTreeWidgetItem*>&) {}
QList<QTreeWidgetItem*> DesktopBase::_linhas_selecionadas() const { return {}; }
int DesktopBase::_adicionar_linhas(const std::vector<lista_regras::MetadadosArquivo>&) { return 0; }
void DesktopBase::_agendar_atualizacao_selecao() {}
void DesktopBase::_atualizar_apos_selecao() {}
bool DesktopBase::_carregando_metadados() const { return false; }

void DesktopBase::_construir_conteudo_lista(QVBoxLayout* layout) {
  lista_arquivos = new TreeViewDragDrop;
  lista_arquivos->setColumnCount(4);
  label_encontrados_tv = new QLabel;
  label_total_arquivos = new QLabel;
  layout->addWidget(label_encontrados_tv);
  layout->addWidget(label_total_arquivos);
  _criar_linha_pesquisa(layout);
  layout->addWidget(_criar_abas_visualizacao(), 1);
  btn_adicionar = new QPushButton;
  btn_remover = new QPushButton;
  btn_marcar_todas = new QPushButton;
  btn_desmarcar_todas = new QPushButton;
  btn_deletar_tv = new QPushButton;
  for (auto* b : {btn_adicionar, btn_remover, btn_marcar_todas, btn_desmarcar_todas, btn_deletar_tv}) layout->addWidget(b);
}
