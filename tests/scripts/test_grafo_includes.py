#!/usr/bin/env python3
"""scripts/grafo_includes.py on small source trees written to a temporary folder."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "grafo_includes.py")


def rodar(arvore):
    """Writes {path: text} under a temporary src/ and runs the script on it: (status, output)."""
    with tempfile.TemporaryDirectory() as pasta:
        raiz = os.path.join(pasta, "src")
        for caminho, texto in arvore.items():
            destino = os.path.join(raiz, caminho)
            os.makedirs(os.path.dirname(destino), exist_ok=True)
            with open(destino, "w", encoding="utf-8") as f:
                f.write(texto)
        os.makedirs(raiz, exist_ok=True)
        r = subprocess.run([sys.executable, SCRIPT, raiz], capture_output=True, text=True, cwd=pasta)
        return r.returncode, r.stdout + r.stderr


class GrafoIncludes(unittest.TestCase):
    def test_circulo_entre_duas_pastas_da_janela_falha_com_as_linhas(self):
        status, saida = rodar({
            "gui/menu.cpp": '// side column\n#include <vector>\n#include "quelto_gui.h"\n',
            "quelto_gui.h": "#pragma once\n",
            "quelto_gui.cpp": '#include "quelto_gui.h"\n#include "gui/menu.h"\n',
            "gui/menu.h": "#pragma once\n",
        })
        self.assertEqual(status, 1, saida)
        self.assertIn(". -> gui (1)", saida)
        self.assertIn("gui -> . (1)", saida)
        self.assertIn("error: circle between the window's folders: ., gui", saida)
        self.assertIn(os.path.join("src", "gui", "menu.cpp") + ":3 -> quelto_gui.h", saida)
        self.assertIn(os.path.join("src", "quelto_gui.cpp") + ":2 -> gui/menu.h", saida)

    def test_ligacao_de_mao_unica_passa(self):
        # The angle-bracket include would close a circle if it were read as one of the project's.
        status, saida = rodar({
            "gui/desktop/desktop.cpp": '#include "gui/theme_constants.h"\n#include "core/modulo_x.h"\n',
            "gui/theme_constants.h": "#pragma once\n#include <gui/desktop/desktop.h>\n",
            "gui/desktop/desktop.h": "#pragma once\n",
            "core/modulo_x.h": "#pragma once\n",
        })
        self.assertEqual(status, 0, saida)
        self.assertIn("gui/desktop -> gui (1)", saida)
        self.assertIn("gui/desktop -> core (1)", saida)
        self.assertNotIn("gui -> gui/desktop", saida)
        self.assertIn("No circles between folders.", saida)

    def test_include_relativo_a_pasta_do_arquivo(self):
        # "../desktop/lista.h" exists only beside the including file's folder, "vizinho.h" only in
        # it: the first is an edge of the graph, the second stays inside gui/facial.
        status, saida = rodar({
            "gui/facial/tela.cpp": '#include "vizinho.h"\n#include "../desktop/lista.h"\n',
            "gui/facial/vizinho.h": "#pragma once\n",
            "gui/desktop/lista.h": "#pragma once\n",
            "gui/desktop/lista.cpp": '#include "gui/facial/vizinho.h"\n',
        })
        self.assertEqual(status, 1, saida)
        self.assertIn("gui/facial -> gui/desktop (1)", saida)
        self.assertIn(os.path.join("src", "gui", "facial", "tela.cpp") + ":2 -> gui/desktop/lista.h", saida)
        self.assertNotIn("-> .", saida)

    def test_circulo_fora_da_janela_so_avisa(self):
        status, saida = rodar({
            "utils/utils.cpp": '#include "core/modulo_configuracoes.h"\n',
            "core/modulo_configuracoes.h": "#pragma once\n",
            "core/modulo_configuracoes.cpp": '#include "utils/utils.h"\n',
            "utils/utils.h": "#pragma once\n",
            "gui/tema.cpp": '#include "utils/utils.h"\n',
        })
        self.assertEqual(status, 0, saida)
        self.assertIn("warning: circle: core, utils", saida)
        self.assertIn(os.path.join("src", "utils", "utils.cpp") + ":1 -> core/modulo_configuracoes.h", saida)
        self.assertNotIn("error", saida)


if __name__ == "__main__":
    unittest.main()
