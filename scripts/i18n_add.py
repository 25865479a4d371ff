#!/usr/bin/env python3
"""Merges translation keys into assets/i18n/pt_BR.json and en.json.

Usage: scripts/i18n_add.py FRAGMENT.json
FRAGMENT holds {"pt_BR": {...nested keys...}, "en": {...}}; its leaves are added to (or replace
those of) the two files, keeping the existing key order. Several people can run it at once: the
files are changed under a lock.
"""
import fcntl
import json
import os
import sys

RAIZ = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PASTA = os.path.join(RAIZ, "assets", "i18n")


def juntar(destino, origem):
    for k, v in origem.items():
        if isinstance(v, dict) and isinstance(destino.get(k), dict):
            juntar(destino[k], v)
        else:
            destino[k] = v


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        frag = json.load(f)
    os.makedirs(PASTA, exist_ok=True)
    with open(os.path.join(PASTA, ".lock"), "w") as trava:
        fcntl.flock(trava, fcntl.LOCK_EX)
        for codigo in ("pt_BR", "en"):
            if codigo not in frag:
                continue
            caminho = os.path.join(PASTA, codigo + ".json")
            dados = {}
            if os.path.exists(caminho):
                with open(caminho, encoding="utf-8") as f:
                    dados = json.load(f)
            juntar(dados, frag[codigo])
            tmp = caminho + ".tmp"
            with open(tmp, "w", encoding="utf-8") as f:
                json.dump(dados, f, ensure_ascii=False, indent=2)
                f.write("\n")
            os.replace(tmp, caminho)


if __name__ == "__main__":
    main()
