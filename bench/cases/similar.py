"""The similar-image finder against findimagedupes on a corpus of its own.

The corpus (corpus-images-SEED in the cache folder, made on first use, the same seed
giving the same pictures) holds about 2,000 pictures of real sizes, from
0.3 up to 12 megapixels, JPEG and PNG: originals of smooth random shapes
with fine grain, and near-copies of some of them (made smaller and saved
again, saved again at a lower quality, turned into PNG, made a little
brighter). A manifest names the near-copies of each original.

The two tools' fingerprints differ, so their groups are not compared for
equality: after the timings, each tool's groups are held against the
manifest (how many planted near-copy pairs each groups, how many pairs it
groups that were not planted). findimagedupes runs at its default
threshold (90 %), ours at the page's default (10 bits).
"""

import json
import multiprocessing
import os
import random
import subprocess
import sys

if __name__ != "__main__":
    from run import Command, read_final

APT = ["findimagedupes", "python3-pil"]

PICTURES = 2000
# Megapixels and how often each comes.
SIZES = [(0.3, 30), (1, 25), (2, 20), (5, 12), (8, 8), (12, 5)]
FOLDERS = ["2019", "2020", "2021", "2022", "camera", "phone", "scans", "export", "trip", "family"]


def _dimensions(rng):
    megapixels = rng.choices([s for s, _ in SIZES], [w for _, w in SIZES])[0]
    aspect = rng.choice([4 / 3, 3 / 2, 16 / 9, 1.0])
    if rng.random() < 0.3:
        aspect = 1 / aspect  # portrait
    width = int((megapixels * 1e6 * aspect) ** 0.5)
    return width, int(megapixels * 1e6 / width)


def _original(seed, width, height):
    from PIL import Image, ImageChops

    rng = random.Random(seed)
    # A few colour blobs, blown up smoothly, then grain.
    w, h = rng.randint(4, 12), rng.randint(3, 9)
    small = Image.frombytes("RGB", (w, h), rng.randbytes(3 * w * h))
    base = small.resize((width, height), Image.BICUBIC)
    grain = Image.frombytes("L", (width, height), rng.randbytes(width * height))
    grain = grain.point(lambda v: 128 + (v - 128) // 20).convert("RGB")
    return ImageChops.add(base, grain, 1.0, -128)


def _make(job):
    """Writes one original and its near-copies; answers their relative paths."""
    from PIL import Image, ImageEnhance

    out, index, seed, copy_count = job
    rng = random.Random(seed)
    width, height = _dimensions(rng)
    picture = _original(seed, width, height)
    folder = rng.choice(FOLDERS)
    os.makedirs(os.path.join(out, folder), exist_ok=True)
    as_png = width * height <= 2.1e6 and rng.random() < 0.25
    name = os.path.join(folder, "img-%05d.%s" % (index, "png" if as_png else "jpg"))
    if as_png:
        picture.save(os.path.join(out, name), optimize=False, compress_level=3)
    else:
        picture.save(os.path.join(out, name), quality=88)
    copies = []
    for k in range(copy_count):
        kind = rng.choice(["smaller", "requality", "png", "brighter"])
        copy_folder = rng.choice(FOLDERS)
        os.makedirs(os.path.join(out, copy_folder), exist_ok=True)
        copy = picture
        if kind == "smaller" or (kind == "png" and width * height > 2.1e6):
            scale = rng.uniform(0.4, 0.8)
            copy = picture.resize((max(1, int(width * scale)), max(1, int(height * scale))), Image.LANCZOS)
        if kind == "brighter":
            copy = ImageEnhance.Brightness(picture).enhance(1.06)
        ext = "png" if kind == "png" else "jpg"
        copy_name = os.path.join(copy_folder, "img-%05d-%s-%d.%s" % (index, kind, k, ext))
        if ext == "png":
            copy.save(os.path.join(out, copy_name), compress_level=3)
        else:
            copy.save(os.path.join(out, copy_name), quality=70 if kind == "requality" else 85)
        copies.append(copy_name)
    return name, copies


def make_corpus(out, seed, pictures):
    tmp = out + ".part"
    os.makedirs(tmp, exist_ok=True)
    rng = random.Random(seed)
    jobs = []
    count = 0
    # Originals, each with 0 to 2 near-copies, until the count is reached.
    while count < pictures:
        copies = rng.choices([0, 1, 2], [55, 30, 15])[0]
        jobs.append((tmp, len(jobs), rng.getrandbits(63), copies))
        count += 1 + copies
    with multiprocessing.Pool(os.cpu_count()) as pool:
        made = pool.map(_make, jobs, chunksize=4)
    manifest = {name: copies for name, copies in made}
    with open(os.path.join(tmp, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=0, sort_keys=True)
    os.rename(tmp, out)


def data(ctx):
    root = ctx.cache("corpus-images-%d" % ctx.args.seed)
    if not os.path.isdir(root):
        ctx.announce("the picture corpus", root, PICTURES, PICTURES * (200 << 10))
        # Debian's python3-pil belongs to the system's interpreter, which
        # need not be the one running the benchmark.
        subprocess.run(["/usr/bin/python3", os.path.abspath(__file__), root, str(ctx.args.seed)], check=True)
    return root


def ours_groups(out):
    last = read_final(out)
    if last.get("event") != "similar-done":
        raise RuntimeError("no similar-done event in %s" % out)
    return [[i["path"] for i in g["images"]] for g in last["payload"]["report"]["groups"]]


def line_groups(out):
    # One set a line, paths separated by spaces (the corpus has none in its names).
    with open(out, encoding="utf-8") as f:
        return [line.split() for line in f if line.strip()]


def normalise(groups, root):
    return {frozenset(os.path.relpath(p, root) for p in g) for g in groups if len(g) >= 2}


_ROOT = None


def commands(ctx, root):
    global _ROOT
    _ROOT = root
    norm = lambda read: (lambda out: normalise(read(out), root))
    ours = ctx.ours("similar_start", {"dir": root, "threshold": 10, "skipHidden": False})
    ours.result = norm(ours_groups)
    # -R recurse (links to folders are never followed), -q -q no warnings
    # or errors (the manifest is no picture).
    peer = Command(["findimagedupes", "-R", "-q", "-q", "--", root], "findimagedupes.txt", norm(line_groups))
    return {"ours": ours, "findimagedupes": peer}


def report(results):
    """Each tool's groups against the planted near-copies."""
    with open(os.path.join(_ROOT, "manifest.json")) as f:
        manifest = json.load(f)
    planted = set()
    family = {}
    for original, copies in manifest.items():
        members = [original] + copies
        for m in members:
            family[m] = original
        for i in range(len(members)):
            for j in range(i + 1, len(members)):
                planted.add(frozenset((members[i], members[j])))
    print("planted: %d originals with near-copies, %d pairs" % (sum(1 for c in manifest.values() if c), len(planted)))
    for name, groups in results.items():
        paired = set()
        for g in groups:
            g = sorted(g)
            for i in range(len(g)):
                for j in range(i + 1, len(g)):
                    paired.add(frozenset((g[i], g[j])))
        found = len(paired & planted)
        stray = sum(1 for p in paired - planted if len({family.get(x) for x in p}) > 1)
        print("%-15s %5d groups, %5d pictures in them; planted pairs grouped %d/%d; pairs of different originals %d"
              % (name, len(groups), sum(len(g) for g in groups), found, len(planted), stray))


if __name__ == "__main__":
    # bench/cases/similar.py OUT SEED: the picture corpus alone.
    make_corpus(sys.argv[1], int(sys.argv[2]), PICTURES if len(sys.argv) < 4 else int(sys.argv[3]))
