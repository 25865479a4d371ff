#!/usr/bin/python3
"""Reference measures and grouping of the duplicate finders, written with Pillow and SciPy.

Used on a development machine (Debian python3-pil, python3-scipy) to make the expected values of
the measures tests and as the peer of the duplicates benchmark. Not needed to build or test.

  referencia_pillow.py grupos LIST.json       one JSON object: per-file measures, both modes' groups
                                              and their times (one process, one core)
  referencia_pillow.py tabela [FILE...]       C++ table rows: synthetic pictures, then the files
"""
import json
import math
import os
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import scipy.fftpack  # noqa: E402
import scipy.ndimage  # noqa: E402
from PIL import Image, ImageOps  # noqa: E402

LANCZOS = Image.LANCZOS


def preparar(im):
    im.thumbnail((1024, 1024), LANCZOS)
    try:
        im = ImageOps.exif_transpose(im)
    except Exception:
        pass
    return im.convert("RGB")


def phash(im):
    g = im.convert("L").resize((32, 32), LANCZOS)
    d = scipy.fftpack.dct(scipy.fftpack.dct(np.asarray(g), axis=0), axis=1)[:8, :8]
    bits = (d > np.median(d)).flatten()
    h = 0
    for b in bits:
        h = (h << 1) | int(b)
    return h


def nitidez(im):
    g = im.convert("L")
    w, h = g.size
    m = max(w, h)
    if m > 800:
        r = 800 / m
        g = g.resize((int(w * r), int(h * r)), LANCZOS)
    v = scipy.ndimage.laplace(np.asarray(g, dtype=np.float64)).var()
    return min(100.0, math.log(1 + v) / math.log(501) * 100)


def score(resolucao, nit):
    r = min(100.0, math.log(1 + resolucao) / math.log(1 + 50_000_000) * 100)
    return 0.7 * nit + 0.3 * r


def horas(im):
    exif = im.getexif()
    sub = exif.get_ifd(0x8769)

    def texto(v):
        return v.split("\0")[0] if isinstance(v, str) and v.split("\0")[0] else None

    identicas = texto(sub.get(36867)) or texto(sub.get(36868)) or texto(exif.get(306))
    similares = texto(sub.get(36867)) or texto(exif.get(306))
    return identicas, similares


def medir(caminho):
    with Image.open(caminho) as im:
        tamanho = im.size
        h_ident, h_sim = horas(im)
        p = preparar(im)
    nit = nitidez(p)
    return {"caminho": caminho, "largura": tamanho[0], "altura": tamanho[1], "hash": phash(p), "nitidez": nit,
            "score": score(tamanho[0] * tamanho[1], nit), "hora": h_ident, "hora_similares": h_sim}


def ordenar(grupos):
    saida = []
    for g in grupos:
        if len(g) >= 2:
            g = sorted(g, key=lambda m: -m["score"])  # stable: ties keep examination order
            saida.append([m["caminho"] for m in g])
    return saida


def distancia(a, b):
    return bin(a ^ b).count("1")


def identicas(arquivos, limite=2):
    grupos = []
    for c in arquivos:
        try:
            m = medir(c)
        except Exception:
            continue
        for g in grupos:
            p = g[0]
            if (p["largura"], p["altura"], p["hora"]) == (m["largura"], m["altura"], m["hora"]) and \
                    distancia(p["hash"], m["hash"]) <= limite:
                g.append(m)
                break
        else:
            grupos.append([m])
    return ordenar(grupos)


def similares(arquivos, intervalo=2, limite=12):
    from datetime import datetime
    datados = []
    for c in arquivos:
        try:
            with Image.open(c) as im:
                t = horas(im)[1]
            datados.append((datetime.strptime(t.strip(), "%Y:%m:%d %H:%M:%S"), c))
        except Exception:
            continue
    datados.sort(key=lambda x: x[0])
    cadeias = []
    for i, (t, c) in enumerate(datados):
        if i and (t - datados[i - 1][0]).total_seconds() <= intervalo:
            cadeias[-1].append(c)
        else:
            cadeias.append([c])
    saida = []
    for cadeia in cadeias:
        if len(cadeia) < 2:
            continue
        grupos = []
        for c in cadeia:
            try:
                m = medir(c)
            except Exception:
                continue
            for g in grupos:
                if distancia(g[0]["hash"], m["hash"]) <= limite:
                    g.append(m)
                    break
            else:
                grupos.append([m])
        saida += ordenar(grupos)
    return saida


# Synthetic pictures, made the same way by the C++ tests: a gradient with faint blocks.
def sintetica(w, h):
    y, x = np.mgrid[0:h, 0:w].astype(np.int64)
    canais = [(x * 200 // w + y * 50 // h + c * 3 + ((x // 64 + y // 48) & 1) * 5) for c in range(3)]
    return Image.fromarray(np.stack(canais, axis=2).astype(np.uint8), "RGB")


def tabela(arquivos):
    for w, h in [(640, 480), (1500, 1000), (1000, 1500), (3000, 2000), (4500, 3000), (801, 20)]:
        p = preparar(sintetica(w, h))
        print('    {%d, %d, 0x%016xull, %.10f},' % (w, h, phash(p), nitidez(p)))
    for c in arquivos:
        m = medir(c)
        rel = os.path.relpath(c, os.path.join(os.path.dirname(__file__), "../../../shared/testdata"))
        print('    {"%s", 0x%016xull, %.10f},' % (rel, m["hash"], m["nitidez"]))


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "tabela":
        tabela(sys.argv[2:])
        return
    if len(sys.argv) != 3 or sys.argv[1] != "grupos":
        sys.exit(__doc__)
    with open(sys.argv[2], encoding="utf-8") as f:
        arquivos = json.load(f)
    t0 = time.perf_counter()
    g_ident = identicas(arquivos)
    t1 = time.perf_counter()
    g_sim = similares(arquivos)
    t2 = time.perf_counter()
    json.dump({"identicas": g_ident, "segundos_identicas": t1 - t0,
               "similares": g_sim, "segundos_similares": t2 - t1}, sys.stdout)


if __name__ == "__main__":
    main()
