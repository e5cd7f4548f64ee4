"""Tokens and features of the built-in tagger, exactly as the engine computes them.

src/engine/tagger.cpp implements the same rules in C++; tests compare the two
through the exported fixture, so a change here needs the same change there.
"""

# Unicode white space as the engine's tokenizer knows it.
WHITESPACE = set(
    [0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000]
    + list(range(0x2000, 0x200B))
)
# Always a token of their own, also inside a run ("DOB:12/03/1985").
SPLIT = set(map(ord, ',;:()[]{}"|=<>!?*'))
# Split off only at the ends of a run ("St." -> "St" "."; "'quoted'").
EDGE = set(map(ord, ".'`"))
MAX_TOKEN = 64

CHAR_VOCAB = 128
WORD_BUCKETS = 1 << 15
SHAPE_BUCKETS = 1 << 10
MAX_CHARS = 16  # longer tokens keep their first and last 8 characters
BOW, EOW = 96, 97
N_DENSE = 8

BUCKETS = ["PERSON", "ADDRESS", "EMAIL", "PHONE", "DOB", "GOV_ID", "FIN_ACCT", "DIGITAL",
           "ORG_PRIVATE", "OTHER"]
# Label 0 is outside; 1 + 2*b begins bucket b, 2 + 2*b continues it.
N_LABELS = 1 + 2 * len(BUCKETS)


def tokenize(text):
    """[(start, end)] code-point ranges of the tokens of `text`."""
    out = []
    n = len(text)
    i = 0
    while i < n:
        if ord(text[i]) in WHITESPACE:
            i += 1
            continue
        j = i
        while j < n and ord(text[j]) not in WHITESPACE:
            j += 1
        _split_run(text, i, j, out)
        i = j
    return out


def _split_run(text, s, e, out):
    k = s
    piece = s
    while k < e:
        if ord(text[k]) in SPLIT:
            _edges(text, piece, k, out)
            out.append((k, k + 1))
            piece = k + 1
        k += 1
    _edges(text, piece, e, out)


def _edges(text, s, e, out):
    lead = []
    while s < e and ord(text[s]) in EDGE:
        lead.append((s, s + 1))
        s += 1
    trail = []
    while e > s and ord(text[e - 1]) in EDGE:
        trail.append((e - 1, e))
        e -= 1
    out.extend(lead)
    while s < e:  # a very long run becomes pieces of MAX_TOKEN
        t = min(e, s + MAX_TOKEN)
        out.append((s, t))
        s = t
    out.extend(reversed(trail))


def char_id(c):
    if 33 <= c <= 126:
        return c - 31
    if c < 128:
        return 1
    return 98 + c % 30


def char_ids(tok):
    cps = [ord(ch) for ch in tok]
    if len(cps) > MAX_CHARS:
        cps = cps[:MAX_CHARS // 2] + cps[-(MAX_CHARS // 2):]
    return [BOW] + [char_id(c) for c in cps] + [EOW]


def _fnv(cps):
    h = 2166136261
    for c in cps:
        h ^= c
        h = (h * 16777619) & 0xFFFFFFFF
    return h


def word_id(tok):
    return _fnv([ord(ch) + 32 if "A" <= ch <= "Z" else ord(ch) for ch in tok]) % WORD_BUCKETS


def _shape_class(c):
    if 65 <= c <= 90:
        return 88  # X
    if 97 <= c <= 122:
        return 120  # x
    if 48 <= c <= 57:
        return 100  # d
    if c >= 128:
        return 117  # u
    return c


def shape_id(tok):
    out = []
    for ch in tok:
        s = _shape_class(ord(ch))
        if not out or out[-1] != s:
            out.append(s)
    return _fnv(out) % SHAPE_BUCKETS


def _gap_class(text, s, e):
    """0: nothing (or text edge), 1: spaces, 2: one line break, 3: more."""
    if s == e:
        return 0
    nl = sum(1 for ch in text[s:e] if ch == "\n")
    if nl == 0:
        return 1
    return 2 if nl == 1 else 3


def features(text, toks=None):
    """Per token: (char ids, word id, shape id, dense vector of N_DENSE)."""
    if toks is None:
        toks = tokenize(text)
    out = []
    for i, (s, e) in enumerate(toks):
        ps = toks[i - 1][1] if i > 0 else 0
        ne = toks[i + 1][0] if i + 1 < len(toks) else len(text)
        dense = [0.0] * N_DENSE
        dense[_gap_class(text, ps, s)] = 1.0
        dense[4 + _gap_class(text, e, ne)] = 1.0
        tok = text[s:e]
        out.append((char_ids(tok), word_id(tok), shape_id(tok), dense))
    return out


def labels_for(toks, spans):
    """BIO labels of tokens from gold (start, end, bucket) spans."""
    lab = [0] * len(toks)
    order = sorted(spans)
    j = 0
    for i, (s, e) in enumerate(toks):
        while j < len(order) and order[j][1] <= s:
            j += 1
        if j < len(order) and order[j][0] < e:
            b = BUCKETS.index(order[j][2])
            first = i == 0 or toks[i - 1][1] <= order[j][0]
            lab[i] = 1 + 2 * b if first else 2 + 2 * b
    return lab


def decode(toks, labels):
    """[(start, end, bucket)] spans from per-token labels: a span is a run of
    tokens of one bucket; a begin label starts a new one."""
    out = []
    cur = None
    for (s, e), lab in zip(toks, labels):
        if lab == 0:
            cur = None
            continue
        b = (lab - 1) // 2
        begin = (lab - 1) % 2 == 0
        if cur is not None and cur[2] == b and not begin:
            cur[1] = e
        else:
            cur = [s, e, b]
            out.append(cur)
    return [(s, e, BUCKETS[b]) for s, e, b in out]
