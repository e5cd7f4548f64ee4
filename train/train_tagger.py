"""Trains the built-in token tagger and exports it for the engine.

Seeded and repeatable: the data comes from gen_docs with fixed seeds and the
batch order from the seed and the epoch, so a run resumed from its checkpoint
continues exactly where it stopped. Usage: see scripts/train-tagger.
"""
import argparse
import json
import math
import os
import random
import struct
import sys
import time

import torch
import torch.nn as nn
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_docs  # noqa: E402
import tagger_text as tt  # noqa: E402

CHAR_DIM, CHAR_FILTERS = 16, 48
WORD_DIM, SHAPE_DIM = 32, 16
HIDDEN = 96
DILATIONS = [1, 3, 9]
MAX_CHAR_SLOTS = tt.MAX_CHARS + 2


def shift(x, d):
    """x [B, T, D] moved by d along T (x[:, t - d] at t), zeros where nothing moves in."""
    if d == 0:
        return x
    z = torch.zeros_like(x[:, :abs(d)])
    return torch.cat([z, x[:, :-d]], 1) if d > 0 else torch.cat([x[:, -d:], z], 1)


def window(x, d):
    """[x(t - d), x(t), x(t + d)] side by side: a width-3 convolution as one matrix product."""
    return torch.cat([shift(x, d), x, shift(x, -d)], 2)


class Tagger(nn.Module):
    def __init__(self):
        super().__init__()
        self.char_emb = nn.Embedding(tt.CHAR_VOCAB, CHAR_DIM, padding_idx=0)
        self.char_conv = nn.Linear(3 * CHAR_DIM, CHAR_FILTERS)
        self.word_emb = nn.Embedding(tt.WORD_BUCKETS, WORD_DIM)
        self.shape_emb = nn.Embedding(tt.SHAPE_BUCKETS, SHAPE_DIM)
        self.proj = nn.Linear(CHAR_FILTERS + WORD_DIM + SHAPE_DIM + tt.N_DENSE, HIDDEN)
        self.convs = nn.ModuleList(nn.Linear(3 * HIDDEN, HIDDEN) for _ in DILATIONS)
        self.out = nn.Linear(HIDDEN, tt.N_LABELS)

    def forward(self, chars, words, shapes, dense, mask):
        B, T, C = chars.shape
        ce = self.char_emb(chars.view(B * T, C))  # [BT, C, D]; padding embeds as zeros
        ch = F.relu(self.char_conv(window(ce, 1)))
        ch = ch * (chars.view(B * T, C, 1) > 0).float()  # ReLU output >= 0: padding never wins the max
        ch = ch.max(dim=1).values.view(B, T, CHAR_FILTERS)
        x = torch.cat([ch, self.word_emb(words), self.shape_emb(shapes), dense], dim=2)
        m = mask.unsqueeze(2).float()
        h = F.relu(self.proj(x)) * m  # [B, T, H]
        for d, conv in zip(DILATIONS, self.convs):
            h = (h + F.relu(conv(window(h, d)))) * m
        return self.out(h)


def featurize(text, spans=None):
    toks = tt.tokenize(text)
    feats = tt.features(text, toks)
    labels = tt.labels_for(toks, spans) if spans is not None else None
    return toks, feats, labels


def doc_arrays(feats, labels):
    """One document's features as tensors (chars padded to MAX_CHAR_SLOTS)."""
    T = len(feats)
    chars = torch.zeros(T, MAX_CHAR_SLOTS, dtype=torch.long)
    for t, (cids, _, _, _) in enumerate(feats):
        chars[t, :len(cids)] = torch.tensor(cids)
    words = torch.tensor([f[1] for f in feats], dtype=torch.long)
    shapes = torch.tensor([f[2] for f in feats], dtype=torch.long)
    dense = torch.tensor([f[3] for f in feats], dtype=torch.float32)
    lab = torch.tensor(labels, dtype=torch.long) if labels is not None else None
    return chars, words, shapes, dense, lab


def make_set(seed, n, split):
    rng = random.Random(seed)
    docs = []
    for _ in range(n):
        text, spans = gen_docs.gen_doc(rng, split)
        toks, feats, labels = featurize(text, spans)
        if toks:
            docs.append((text, spans, toks, doc_arrays(feats, labels), labels))
    return docs


def batch_tensors(items):
    """items: doc_arrays tuples; padded to the longest document."""
    T = max(a[1].shape[0] for a in items)
    B = len(items)
    chars = torch.zeros(B, T, MAX_CHAR_SLOTS, dtype=torch.long)
    words = torch.zeros(B, T, dtype=torch.long)
    shapes = torch.zeros(B, T, dtype=torch.long)
    dense = torch.zeros(B, T, tt.N_DENSE)
    mask = torch.zeros(B, T, dtype=torch.bool)
    labels = torch.full((B, T), -100, dtype=torch.long)
    for b, (c, w, s, d, lab) in enumerate(items):
        n = w.shape[0]
        chars[b, :n] = c
        words[b, :n] = w
        shapes[b, :n] = s
        dense[b, :n] = d
        mask[b, :n] = True
        if lab is not None:
            labels[b, :n] = lab
    return chars, words, shapes, dense, mask, labels


def batches(docs, max_tokens, rng):
    order = sorted(range(len(docs)), key=lambda i: (len(docs[i][2]), rng.random()))
    out, cur, cur_max = [], [], 0
    for i in order:
        n = len(docs[i][2])
        if cur and max(cur_max, n) * (len(cur) + 1) > max_tokens:
            out.append(cur)
            cur, cur_max = [], 0
        cur.append(i)
        cur_max = max(cur_max, n)
    if cur:
        out.append(cur)
    rng.shuffle(out)
    return out


def predict(model, docs, o_bias=0.0, max_tokens=12000):
    model.eval()
    preds = [None] * len(docs)
    with torch.no_grad():
        for idx in batches(docs, max_tokens, random.Random(0)):
            c, w, s, d, m, _ = batch_tensors([docs[i][3] for i in idx])
            logits = model(c, w, s, d, m)
            logits[:, :, 0] -= o_bias
            lab = logits.argmax(dim=2)
            for b, i in enumerate(idx):
                preds[i] = lab[b, :len(docs[i][2])].tolist()
    model.train()
    return preds


def span_scores(docs, preds):
    """Per bucket: gold spans whose non-space characters the predicted spans
    (of any bucket) cover; predicted non-space characters that lie in some
    gold span, of all predicted non-space characters."""
    stats = {b: [0, 0, 0, 0] for b in tt.BUCKETS}  # covered, gold, good chars, predicted chars
    for (text, spans, toks, _, _), lab in zip(docs, preds):
        pred = tt.decode(toks, lab)
        covered = bytearray(len(text))
        for s, e, _ in pred:
            covered[s:e] = b"\x01" * (e - s)
        gold_mask = bytearray(len(text))
        for s, e, b in spans:
            gold_mask[s:e] = b"\x01" * (e - s)
            ok = all(covered[i] or text[i].isspace() for i in range(s, e))
            stats[b][0] += ok
            stats[b][1] += 1
        for s, e, b in pred:
            idx = [i for i in range(s, e) if not text[i].isspace()]
            stats[b][2] += sum(1 for i in idx if gold_mask[i])
            stats[b][3] += len(idx)
    return stats


def summarise(stats):
    cov = sum(v[0] for v in stats.values())
    gold = sum(v[1] for v in stats.values())
    good = sum(v[2] for v in stats.values())
    pred = sum(v[3] for v in stats.values())
    return cov / max(gold, 1), good / max(pred, 1)


def export(model, path, o_bias, meta):
    tensors = []
    sd = model.state_dict()
    names = ["char_emb.weight", "char_conv.weight", "char_conv.bias", "word_emb.weight", "shape_emb.weight",
             "proj.weight", "proj.bias"]
    for i in range(len(DILATIONS)):
        names += [f"convs.{i}.weight", f"convs.{i}.bias"]
    names += ["out.weight", "out.bias"]
    header = {"format": 1, "char_vocab": tt.CHAR_VOCAB, "char_dim": CHAR_DIM, "char_filters": CHAR_FILTERS,
              "word_buckets": tt.WORD_BUCKETS, "word_dim": WORD_DIM, "shape_buckets": tt.SHAPE_BUCKETS,
              "shape_dim": SHAPE_DIM, "dense": tt.N_DENSE, "hidden": HIDDEN, "dilations": DILATIONS,
              "labels": tt.N_LABELS, "buckets": tt.BUCKETS, "o_bias": o_bias, "meta": meta, "tensors": []}
    blobs = []
    offset = 0
    for n in names:
        t = sd[n].detach().float().contiguous()
        header["tensors"].append({"name": n, "shape": list(t.shape), "offset": offset})
        blobs.append(t.numpy().astype("<f4").tobytes())
        offset += t.numel() * 4
    hj = json.dumps(header, sort_keys=True).encode()
    with open(path + ".tmp", "wb") as f:
        f.write(b"SCTAGGER")
        f.write(struct.pack("<II", 1, len(hj)))
        f.write(hj)
        f.write(b"\0" * ((-f.tell()) % 16))
        for b in blobs:
            f.write(b)
    os.replace(path + ".tmp", path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True, help="folder of the shipped model")
    ap.add_argument("--work", required=True, help="folder for the data cache and checkpoints")
    ap.add_argument("--fixtures", required=True, help="folder for the test fixtures")
    ap.add_argument("--seed", type=int, default=20251)
    ap.add_argument("--train-docs", type=int, default=12000)
    ap.add_argument("--epochs", type=int, default=1)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--max-tokens", type=int, default=3000)
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    os.makedirs(args.work, exist_ok=True)
    os.makedirs(args.out, exist_ok=True)
    os.makedirs(args.fixtures, exist_ok=True)

    t0 = time.time()
    cache = os.path.join(args.work, f"data-{args.seed}-{args.train_docs}.pt")
    if os.path.exists(cache):
        train, val = torch.load(cache)
    else:
        train = make_set(args.seed, args.train_docs, "train")
        val = make_set(args.seed + 1, 400, "train")
        torch.save((train, val), cache)
    print(f"data: {len(train)} train docs, {sum(len(d[2]) for d in train)} tokens ({time.time() - t0:.0f} s)", flush=True)

    model = Tagger()
    opt = torch.optim.Adam(model.parameters(), lr=2e-3)
    steps_per_epoch = len(batches(train, args.max_tokens, random.Random(0)))
    total = steps_per_epoch * args.epochs
    sched = torch.optim.lr_scheduler.LambdaLR(opt, lambda s: 0.5 * (1 + math.cos(math.pi * min(s, total) / total)))
    ckpt = os.path.join(args.work, "checkpoint.pt")
    epoch, step_in_epoch = 0, 0
    if os.path.exists(ckpt):
        st = torch.load(ckpt)
        model.load_state_dict(st["model"])
        opt.load_state_dict(st["opt"])
        sched.load_state_dict(st["sched"])
        epoch, step_in_epoch = st["epoch"], st["step"]
        torch.set_rng_state(st["torch_rng"])
        print(f"resumed at epoch {epoch} step {step_in_epoch}", flush=True)

    # Entity labels weigh more than outside: a missed value is a leak.
    weight = torch.ones(tt.N_LABELS)
    weight[1:] = 2.0
    while epoch < args.epochs:
        order = batches(train, args.max_tokens, random.Random(args.seed * 1000 + epoch))
        t_ep = time.time()
        for k in range(step_in_epoch, len(order)):
            c, w, s, d, m, y = batch_tensors([train[i][3] for i in order[k]])
            logits = model(c, w, s, d, m)
            loss = F.cross_entropy(logits.reshape(-1, tt.N_LABELS), y.reshape(-1), weight=weight, ignore_index=-100)
            opt.zero_grad()
            loss.backward()
            nn.utils.clip_grad_norm_(model.parameters(), 5.0)
            opt.step()
            sched.step()
            if (k + 1) % 25 == 0 or k + 1 == len(order):
                print(f"epoch {epoch} step {k + 1}/{len(order)} loss {loss.item():.4f} ({time.time() - t_ep:.0f} s)", flush=True)
                torch.save({"model": model.state_dict(), "opt": opt.state_dict(), "sched": sched.state_dict(),
                            "epoch": epoch, "step": k + 1, "torch_rng": torch.get_rng_state()}, ckpt + ".tmp")
                os.replace(ckpt + ".tmp", ckpt)
        epoch, step_in_epoch = epoch + 1, 0
        rec, prec = summarise(span_scores(val, predict(model, val)))
        print(f"epoch {epoch} done: validation recall {rec:.4f} precision {prec:.4f}", flush=True)
        torch.save({"model": model.state_dict(), "opt": opt.state_dict(), "sched": sched.state_dict(),
                    "epoch": epoch, "step": 0, "torch_rng": torch.get_rng_state()}, ckpt + ".tmp")
        os.replace(ckpt + ".tmp", ckpt)

    # The outside label's margin: the largest that keeps precision at 0.9,
    # since recall comes first.
    best = 0.0
    for bias in [0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0]:
        rec, prec = summarise(span_scores(val, predict(model, val, bias)))
        print(f"o_bias {bias}: validation recall {rec:.4f} precision {prec:.4f}", flush=True)
        if prec >= 0.9:
            best = bias
    model.eval()
    meta = {"seed": args.seed, "train_docs": args.train_docs, "epochs": args.epochs}
    export(model, os.path.join(args.out, "tagger.bin"), best, meta)
    write_fixtures(model, best, args)
    print(f"exported with o_bias {best} ({time.time() - t0:.0f} s in all)", flush=True)


FIXED_INPUT = (
    "Dear Mr John A Citizen,\n"
    "Re: your tax return\n"
    "Date of birth: 14/02/1978   TFN 123 456 782\n"
    "Unit 4, 12 Wattle Street\nCarlton VIC 3053\n"
    "Email j.citizen@gmail.com or call 0412 345 678. BSB 062-000 Account 1234 5678.\n"
    "Commonwealth Bank of Australia | ATO | Smith Family Trust\n"
)


def write_fixtures(model, o_bias, args):
    """The agreement fixture (the exported model's labels and logits on fixed
    inputs) and a small held-out set with gold spans for the recall floor."""
    rng = random.Random(args.seed + 7)
    small = [gen_docs.gen_doc(rng, "heldout") for _ in range(40)]
    with open(os.path.join(args.fixtures, "heldout_small.jsonl"), "w") as f:
        for text, spans in small:
            f.write(json.dumps({"text": text, "spans": [[s, e, b] for s, e, b in spans]}) + "\n")
    cases = []
    for text in [FIXED_INPUT, small[0][0], small[1][0]]:
        toks, feats, _ = featurize(text)
        c, w, s, d, m, _ = batch_tensors([doc_arrays(feats, None)])
        with torch.no_grad():
            logits = model(c, w, s, d, m)[0]
        adj = logits.clone()
        adj[:, 0] -= o_bias
        cases.append({"text": text, "tokens": [[a, b] for a, b in toks],
                      "labels": adj.argmax(dim=1).tolist(),
                      "logits": [[round(v, 4) for v in row] for row in logits.tolist()]})
    with open(os.path.join(args.fixtures, "expected.json"), "w") as f:
        json.dump({"o_bias": o_bias, "cases": cases}, f)
    # The held-out split for the benchmark.
    rng = random.Random(args.seed + 11)
    with open(os.path.join(args.out, "heldout.jsonl"), "w") as f:
        for _ in range(300):
            text, spans = gen_docs.gen_doc(rng, "heldout")
            f.write(json.dumps({"text": text, "spans": [[s, e, b] for s, e, b in spans]}) + "\n")


if __name__ == "__main__":
    main()
