#!/usr/bin/env python3
"""Packs square PNG pictures into one icon file (.ico), each kept whole as a PNG-compressed entry.

usage: empacotar_ico.py SAIDA.ico ENTRADA.png [ENTRADA.png ...]

The entries are written smallest first. The file is written beside SAIDA under a temporary name
and renamed into place, so a failed run never leaves half an icon that a later build would take
as done.
"""
import os
import struct
import sys

ASSINATURA_PNG = b"\x89PNG\r\n\x1a\n"


def lado_do_png(dados, nome):
    """The side of a square PNG picture of at most 256 px (an icon entry's limit)."""
    if len(dados) < 33 or dados[:8] != ASSINATURA_PNG or dados[12:16] != b"IHDR":
        raise ValueError(f"{nome}: not a PNG file")
    largura, altura = struct.unpack(">II", dados[16:24])
    if largura != altura:
        raise ValueError(f"{nome}: {largura}x{altura} is not square")
    if not 1 <= largura <= 256:
        raise ValueError(f"{nome}: side {largura} is outside 1..256")
    return largura


def montar_ico(imagens):
    """The icon file's bytes from (side, png bytes) pairs."""
    imagens = sorted(imagens, key=lambda par: par[0])
    lados = [lado for lado, _ in imagens]
    if len(set(lados)) != len(lados):
        raise ValueError(f"two entries of one size: {lados}")
    cabecalho = struct.pack("<HHH", 0, 1, len(imagens))  # reserved, type 1 = icon, count
    diretorio = b""
    deslocamento = len(cabecalho) + 16 * len(imagens)
    for lado, dados in imagens:
        byte_lado = 0 if lado == 256 else lado  # 0 stands for 256
        # width, height, palette size, reserved, colour planes, bits per pixel, size, offset
        diretorio += struct.pack("<BBBBHHII", byte_lado, byte_lado, 0, 0, 1, 32, len(dados), deslocamento)
        deslocamento += len(dados)
    return cabecalho + diretorio + b"".join(dados for _, dados in imagens)


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    saida, entradas = argv[1], argv[2:]
    try:
        imagens = []
        for nome in entradas:
            with open(nome, "rb") as f:
                dados = f.read()
            imagens.append((lado_do_png(dados, nome), dados))
        conteudo = montar_ico(imagens)
        temporario = saida + ".tmp"
        with open(temporario, "wb") as f:
            f.write(conteudo)
        os.replace(temporario, saida)
    except (OSError, ValueError) as erro:
        print(f"empacotar_ico: {erro}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
