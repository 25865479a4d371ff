#!/usr/bin/env python3
"""Include graph of the sources by folder, and the circles in it.

Reads every `#include "x"` under the source folder (default: src/ beside this script), resolving x
against the source folder first and then the including file's own folder, as the build's include
path does. Prints one line per edge between two folders (`a -> b (n)`, n = number of includes), then
the strongly connected components of that graph.

A component that holds two or more of the window's folders (the source root and gui/ with its screen
folders) is an error: the window and its screens must depend one way only. Every include inside such
a component is printed as file:line, and the exit status is 1. Other components are printed as
warnings and do not change the exit status.
"""

import argparse
import os
import re
import sys
from collections import defaultdict

# The window (src root), the shell and the screens.
PASTAS_JANELA = frozenset({".", "gui", "gui/desktop", "gui/facial", "gui/importar"})

EXTENSOES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def pasta_de(caminho_relativo):
    pasta = os.path.dirname(caminho_relativo)
    return pasta if pasta else "."


def resolver(raiz, pasta_arquivo, nome):
    """Path of the included file relative to raiz, or None when it is not a file under raiz."""
    for base in (raiz, os.path.join(raiz, pasta_arquivo)):
        candidato = os.path.normpath(os.path.join(base, nome))
        relativo = os.path.relpath(candidato, raiz)
        if relativo.startswith(".." + os.sep) or relativo == "..":
            continue
        if os.path.isfile(candidato):
            return relativo.replace(os.sep, "/")
    return None


def ler_inclusoes(raiz):
    """List of (file, line, included file), all relative to raiz, in a stable order."""
    inclusoes = []
    for atual, pastas, arquivos in os.walk(raiz):
        pastas.sort()
        for nome in sorted(arquivos):
            if not nome.endswith(EXTENSOES):
                continue
            caminho = os.path.join(atual, nome)
            relativo = os.path.relpath(caminho, raiz).replace(os.sep, "/")
            with open(caminho, encoding="utf-8", errors="replace") as f:
                for numero, linha in enumerate(f, 1):
                    m = INCLUDE.match(linha)
                    if not m:
                        continue
                    alvo = resolver(raiz, pasta_de(relativo), m.group(1))
                    if alvo is not None:
                        inclusoes.append((relativo, numero, alvo))
    return inclusoes


def componentes_fortes(nos, arestas):
    """Tarjan's strongly connected components (iterative), each as a sorted list."""
    indice, baixo, na_pilha = {}, {}, set()
    pilha, componentes = [], []
    contador = 0
    for inicio in sorted(nos):
        if inicio in indice:
            continue
        trabalho = [(inicio, iter(sorted(arestas[inicio])))]
        indice[inicio] = baixo[inicio] = contador
        contador += 1
        pilha.append(inicio)
        na_pilha.add(inicio)
        while trabalho:
            no, filhos = trabalho[-1]
            avancou = False
            for filho in filhos:
                if filho not in indice:
                    indice[filho] = baixo[filho] = contador
                    contador += 1
                    pilha.append(filho)
                    na_pilha.add(filho)
                    trabalho.append((filho, iter(sorted(arestas[filho]))))
                    avancou = True
                    break
                if filho in na_pilha:
                    baixo[no] = min(baixo[no], indice[filho])
            if avancou:
                continue
            trabalho.pop()
            if trabalho:
                pai = trabalho[-1][0]
                baixo[pai] = min(baixo[pai], baixo[no])
            if baixo[no] == indice[no]:
                componente = []
                while True:
                    membro = pilha.pop()
                    na_pilha.discard(membro)
                    componente.append(membro)
                    if membro == no:
                        break
                componentes.append(sorted(componente))
    return sorted(componentes)


def mostrar(caminho):
    """The path relative to the working folder when it lies below it, else as it is."""
    relativo = os.path.relpath(caminho)
    return caminho if relativo.startswith("..") else relativo


def main(argv=None):
    padrao = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("raiz", nargs="?", default=padrao, help="source folder (default: src/ of this checkout)")
    args = parser.parse_args(argv)
    raiz = os.path.normpath(args.raiz)
    if not os.path.isdir(raiz):
        print(f"grafo_includes: {raiz} is not a folder", file=sys.stderr)
        return 2

    inclusoes = ler_inclusoes(raiz)
    contagem = defaultdict(int)
    locais = defaultdict(list)  # (from folder, to folder) -> [(file, line, included)]
    arestas = defaultdict(set)
    nos = set()
    for arquivo, linha, alvo in inclusoes:
        de, para = pasta_de(arquivo), pasta_de(alvo)
        nos.update((de, para))
        if de == para:
            continue
        contagem[(de, para)] += 1
        locais[(de, para)].append((arquivo, linha, alvo))
        arestas[de].add(para)

    print(f"Include graph by folder of {mostrar(raiz)}:")
    for (de, para), n in sorted(contagem.items()):
        print(f"  {de} -> {para} ({n})")

    erros = 0
    circulos = [c for c in componentes_fortes(nos, arestas) if len(c) > 1]
    if not circulos:
        print("No circles between folders.")
    for componente in circulos:
        membros = set(componente)
        janela = membros & PASTAS_JANELA
        if len(janela) >= 2:
            erros += 1
            print(f"error: circle between the window's folders: {', '.join(componente)}")
        else:
            print(f"warning: circle: {', '.join(componente)}")
        for (de, para), lista in sorted(locais.items()):
            if de in membros and para in membros:
                print(f"  {de} -> {para}:")
                for arquivo, linha, alvo in lista:
                    print(f"    {mostrar(os.path.join(raiz, arquivo))}:{linha} -> {alvo}")
    return 1 if erros else 0


if __name__ == "__main__":
    sys.exit(main())
