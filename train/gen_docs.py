"""Synthetic Australian financial and personal documents with gold spans.

gen_doc(rng, split) returns (text, [(start, end, bucket)]) with code-point
offsets. split "train" and "heldout" draw names, streets, suburbs and document
kinds from disjoint pools, so the held-out figures measure values and layouts
that training never saw. Name and street lists come partly from Debian's
python3-fake-factory (read at training time only) and partly from the lists
below.
"""
import importlib
import random
import zlib

from tagger_text import BUCKETS

# ---------------------------------------------------------------- value pools

_GIVEN = """Aarav Abdul Adebayo Ahmed Aiko Ali Amara Amir Anh Anjali Arjun Ayesha Bao Bich Chen Chi
Chiara Daisuke Deepak Dinh Duc Emeka Fatima Fei Giang Hana Hamid Hao Hiroshi Hoa Hung Huong Ikechukwu
Imran Jia Jin Joon Kaveh Kenji Khalid Kiri Kwame Lakshmi Lan Layla Li Linh Mai Manpreet Mehmet Mei
Min-jun Minh Mohammed Mustafa Nadia Naveen Ngozi Nguyet Nikhil Noor Oluwaseun Omar Parisa Phuong Priya
Quang Rahul Rajesh Rania Ravi Reza Sakura Samir Sanjay Seo-yeon Shreya Siew Sione Sunil Suresh Tamana
Thanh Thi Thu Tien Trang Tuan Vikram Wei Xiao Xin Yan Yasmin Yuki Yusuf Zainab Zhen Zhi Ngaire Tane
Aroha Wiremu Leilani Malakai Losana Mere Tevita""".split()
_FAMILY = """Abdullah Adeyemi Agarwal Ahmadi Al-Hassan Bui Chan Chandra Chaudhry Cheng Cho Choi Dang
Das Do Duong El-Khoury Fernando Gupta Ha Haddad Ho Hoang Huang Hussain Ibrahim Iyer Jung Kang Kapoor
Khan Khoury Kim Kumar Kwok Lam Le Lee Li Lim Liu Luong Ly Ma Mahmoud Malik Mehta Mensah Nair Ng
Ngata Nguyen Obi Okafor Okonkwo Park Patel Pham Phan Quach Rahman Raj Rao Reddy Saeed Sato Shah
Sharma Singh Suzuki Tan Tanaka Tang Tran Trinh Truong Vo Vu Wang Watanabe Wong Wu Xu Yamamoto Yang
Yeo Zhang Zhao Zhou Tuhiwai Fonoti Taufa Mahe Tupou Kaur Sandhu Gill Dhillon Bajwa""".split()
_PARTICLES = ["van", "van der", "de", "da", "di", "von", "bin", "binti", "Al", "Mac", "O'", "St"]


def _faker_names():
    given, family = set(_GIVEN), set(_FAMILY)
    for loc in ["en_US", "en_GB", "en_NZ", "it_IT", "de_DE", "fr_FR", "es_ES", "pt_BR", "nl_NL",
                "sv_SE", "fi_FI", "id_ID", "tw_GH", "tr_TR", "pl_PL"]:
        try:
            p = importlib.import_module("faker.providers.person." + loc).Provider
        except Exception:
            continue
        for src, dst in ((getattr(p, "first_names", ()), given),
                         (getattr(p, "last_names", ()), family)):
            for n in list(src):
                if n.isalpha() or ("-" in n or "'" in n):
                    if all(ord(c) < 0x250 for c in n) and 2 <= len(n) <= 16:
                        dst.add(n)
    return sorted(given), sorted(family)


_SUBURBS = """Carlton VIC 3053|Fitzroy VIC 3065|Brunswick VIC 3056|Footscray VIC 3011|Box Hill VIC 3128|
Dandenong VIC 3175|Geelong VIC 3220|Ballarat VIC 3350|Bendigo VIC 3550|Mildura VIC 3500|Werribee VIC 3030|
Frankston VIC 3199|Glen Waverley VIC 3150|Preston VIC 3072|Parramatta NSW 2150|Blacktown NSW 2148|
Chatswood NSW 2067|Bondi NSW 2026|Newtown NSW 2042|Cabramatta NSW 2166|Hurstville NSW 2220|
Penrith NSW 2750|Liverpool NSW 2170|Wollongong NSW 2500|Newcastle NSW 2300|Dubbo NSW 2830|
Wagga Wagga NSW 2650|Albury NSW 2640|Orange NSW 2800|Yass NSW 2582|Manly NSW 2095|Ryde NSW 2112|
Toowong QLD 4066|Indooroopilly QLD 4068|Southport QLD 4215|Cairns QLD 4870|Townsville QLD 4810|
Toowoomba QLD 4350|Ipswich QLD 4305|Logan Central QLD 4114|Mackay QLD 4740|Sunnybank QLD 4109|
Fremantle WA 6160|Joondalup WA 6027|Subiaco WA 6008|Bunbury WA 6230|Kalgoorlie WA 6430|Armadale WA 6112|
Glenelg SA 5045|Norwood SA 5067|Elizabeth SA 5112|Mount Gambier SA 5290|Salisbury SA 5108|
Hobart TAS 7000|Launceston TAS 7250|Devonport TAS 7310|Sandy Bay TAS 7005|Belconnen ACT 2617|
Tuggeranong ACT 2900|Braddon ACT 2612|Palmerston NT 0830|Alice Springs NT 0870|Darwin NT 0800|
Katherine NT 0850|Broome WA 6725|Port Macquarie NSW 2444|Coffs Harbour NSW 2450|Tamworth NSW 2340|
Shepparton VIC 3630|Warrnambool VIC 3280|Traralgon VIC 3844|Bundaberg QLD 4670|Gladstone QLD 4680|
Rockhampton QLD 4700|Hervey Bay QLD 4655|Whyalla SA 5600|Murray Bridge SA 5253|Burnie TAS 7320|
Queanbeyan NSW 2620|Goulburn NSW 2580|Bathurst NSW 2795|Lismore NSW 2480|Nowra NSW 2541|
Kew VIC 3101|Hawthorn VIC 3122|St Kilda VIC 3182|Richmond VIC 3121|Northcote VIC 3070|
Paddington NSW 2021|Marrickville NSW 2204|Strathfield NSW 2135|Epping NSW 2121|Hornsby NSW 2077|
Woolloongabba QLD 4102|Chermside QLD 4032|Nundah QLD 4012|Carina QLD 4152|Redcliffe QLD 4020|
Scarborough WA 6019|Midland WA 6056|Rockingham WA 6168|Mandurah WA 6210|Albany WA 6330|
Prospect SA 5082|Unley SA 5061|Modbury SA 5092|Kingston TAS 7050|Glenorchy TAS 7010""".replace("\n", "")
_SUBURBS = [s.strip() for s in _SUBURBS.split("|") if s.strip()]

_STREET_NAMES = """Acacia Albert Alexandra Anzac Ash Banksia Bay Beach Bellevue Birch Boronia Bridge Brunswick
Canterbury Cedar Centre Church Clarence Collins Coronation Crown Cypress Darling Devonshire Dorset
Elizabeth Elm Esplanade Eucalyptus Fairway Fig George Glebe Gordon Grevillea Hampden Harbour Heath
High Hill Hume Jacaranda James John Kent King Lachlan Lake Lilly Macquarie Main Maple Marine Market
Melaleuca Mill Mitchell Murray Nelson Norfolk Oak Ocean Old Coach Orchard Oxford Palm Park Pitt
Queen Railway Regent River Rose Scenic Sheoak Short Smith Spring Station Stirling Sturt Sussex Swan
Tamar Taylor Victoria View Wattle Wellington William Willow Windsor Wirraway York Yarra Boundary
Waratah Gum Tree Karrawang Murrumbidgee Warrego Bungaree Kurrajong Ironbark Mulga""".split()
_STREET_TYPES = [("Street", "St"), ("Road", "Rd"), ("Avenue", "Ave"), ("Drive", "Dr"), ("Court", "Ct"),
                 ("Place", "Pl"), ("Crescent", "Cres"), ("Parade", "Pde"), ("Lane", "Ln"),
                 ("Highway", "Hwy"), ("Terrace", "Tce"), ("Close", "Cl"), ("Way", "Way"),
                 ("Boulevard", "Blvd"), ("Circuit", "Cct"), ("Grove", "Gr"), ("Esplanade", "Esp")]


def _stable(s):
    return zlib.crc32(s.encode("utf-8"))


class Pools:
    """Value pools of one split: a fifth of every list is held out."""

    def __init__(self, split):
        given, family = _faker_names()
        streets = list(_STREET_NAMES)
        try:
            p = importlib.import_module("faker.providers.address.en_AU").Provider
            streets += [n for n in family[:0]]  # en_AU builds street names from surnames
            self.city_prefix = list(p.city_prefixes)
            self.city_suffix = list(p.city_suffixes)
        except Exception:
            self.city_prefix, self.city_suffix = ["North", "East", "Port"], ["ton", "ville"]
        held = split == "heldout"

        def pick(lst):
            return [x for x in lst if (_stable(x) % 5 == 0) == held]

        self.given = pick(given)
        self.family = pick(family)
        self.streets = pick(streets) + pick(family)[:200]
        self.suburbs = pick(_SUBURBS)


# ------------------------------------------------------------ distractors

PUBLIC_ORGS = ["Australian Taxation Office", "ATO", "Services Australia", "Centrelink", "Medicare",
               "ASIC", "APRA", "Australian Securities Exchange", "ASX", "Commonwealth Bank",
               "Commonwealth Bank of Australia", "Westpac", "Westpac Banking Corporation", "ANZ",
               "National Australia Bank", "NAB", "Macquarie Bank", "Bendigo Bank", "ING",
               "Suncorp", "AustralianSuper", "UniSuper", "Hostplus", "REST Super", "Aware Super",
               "Vanguard", "BetaShares", "iShares", "Computershare", "Link Market Services",
               "BHP", "BHP Group Limited", "Telstra", "Telstra Group Limited", "Woolworths",
               "Wesfarmers", "CSL Limited", "Fortescue", "Qantas", "Origin Energy", "AGL",
               "Medibank", "Bupa", "NRMA", "Transport for NSW", "VicRoads", "Service NSW",
               "Fair Work Ombudsman", "Department of Home Affairs", "NSW Health", "Australia Post",
               "Optus", "Vodafone", "Bunnings", "Coles", "CommSec", "SelfWealth", "Stake",
               "Reserve Bank of Australia", "Magellan", "Perpetual", "Colonial First State"]
PRODUCTS = ["Everyday Smart Access", "NetBank Saver", "Complete Access", "Choice Package",
            "Platinum Rewards Card", "Low Rate Mastercard", "GoalSaver", "Balanced option",
            "High Growth option", "Term Deposit 12 months", "Home Loan Basic Variable",
            "VAS ETF", "A200", "Business One", "Youth Access", "Classic Banking"]
_ORG_SUFFIX = ["Pty Ltd", "Pty. Ltd.", "PTY LTD", "Pty Limited", "Family Trust", "Superannuation Fund",
               "Super Fund", "Trust", "& Associates", "& Co", "Holdings Pty Ltd", "Partners",
               "Investments Pty Ltd", "Consulting", "Plumbing Pty Ltd", "Accounting", "Lawyers",
               "Medical Centre", "Dental", "Electrical", "Constructions", "Cafe", "Bakery"]
_BUSINESS_WORDS = ["Harbourside", "Bluegum", "Red Earth", "Southern Cross", "Coastal", "Summit",
                   "Riverbend", "Greenfield", "Ironbark", "Silver Wattle", "Northside", "Kookaburra",
                   "Sunrise", "Banksia", "Eastern Hills", "Pinnacle", "Outback", "Lighthouse"]


# --------------------------------------------------------------- generators

def digits(rng, n):
    return "".join(rng.choice("0123456789") for _ in range(n))


def person(rng, P, style=None):
    g = rng.choice(P.given)
    f = rng.choice(P.family)
    r = rng.random()
    if r < 0.06:
        f = f + "-" + rng.choice(P.family)
    elif r < 0.10:
        f = rng.choice(_PARTICLES) + (" " if not _PARTICLES[0].endswith("'") else "") + f
        f = f.replace("O' ", "O'")
    mid = rng.choice(P.given) if rng.random() < 0.2 else None
    style = style or rng.choice(["full", "full", "full", "full", "mid", "initial", "caps", "last_first",
                                 "caps_initial", "given", "family_only"])
    if style == "full":
        return f"{g} {f}"
    if style == "mid":
        return f"{g} {mid or rng.choice(P.given)} {f}"
    if style == "initial":
        return f"{g[0]}. {f}" if rng.random() < 0.5 else f"{g[0]} {f}"
    if style == "caps":
        return f"{g} {f}".upper()
    if style == "caps_initial":
        return f"{g} {(mid or rng.choice(P.given))[0]} {f}".upper()
    if style == "last_first":
        return f"{f.upper() if rng.random() < 0.5 else f}, {g}"
    if style == "given":
        return g
    return f


TITLES = ["Mr", "Mrs", "Ms", "Miss", "Dr", "MR", "MRS", "MS", "Prof", "Mx"]


def street(rng, P):
    name = rng.choice(P.streets)
    full, short = rng.choice(_STREET_TYPES)
    t = short if rng.random() < 0.45 else full
    num = str(rng.randint(1, 480))
    if rng.random() < 0.1:
        num += rng.choice("ABC")
    r = rng.random()
    if r < 0.15:
        num = f"{rng.randint(1, 40)}/{num}"
    elif r < 0.25:
        num = f"Unit {rng.randint(1, 40)}, {num}" if rng.random() < 0.5 else f"Apt {rng.randint(1, 300)} {num}"
    elif r < 0.3:
        num = f"Level {rng.randint(1, 30)}, {num}"
    elif r < 0.34:
        return f"Lot {rng.randint(1, 99)} {name} {t}"
    elif r < 0.38:
        return f"RMB {rng.randint(100, 9999)} {name} {full}"
    return f"{num} {name} {t}"


def locality(rng, P):
    s = rng.choice(P.suburbs)
    if rng.random() < 0.15:
        sub, st, pc = s.rsplit(" ", 2)
        fake = rng.choice(P.city_prefix) + " " + rng.choice(P.given) + rng.choice(P.city_suffix)
        s = f"{fake} {st} {pc}"
    if rng.random() < 0.2:
        s = s.upper()
    if rng.random() < 0.2:
        sub, st, pc = s.rsplit(" ", 2)
        s = f"{sub}, {st} {pc}" if rng.random() < 0.5 else f"{sub} {st}  {pc}"
    return s


def address_parts(rng, P):
    """Address as 1-3 lines (each a whole gold span line)."""
    if rng.random() < 0.1:
        first = f"PO Box {rng.randint(1, 9999)}" if rng.random() < 0.7 else f"Locked Bag {rng.randint(1, 99)}"
    else:
        first = street(rng, P)
    loc = locality(rng, P)
    if rng.random() < 0.15:
        first = first.upper()
    return [first, loc]


def email(rng, P, name=None):
    g = rng.choice(P.given).lower()
    f = rng.choice(P.family).lower().replace("'", "").replace(" ", "")
    user = rng.choice([f"{g}.{f}", f"{g}{f}", f"{g[0]}{f}", f"{g}_{f}{rng.randint(1, 99)}",
                       f"{f}.{g}{rng.randint(70, 99)}", f"{g}{rng.randint(1, 999)}"])
    dom = rng.choice(["gmail.com", "outlook.com", "hotmail.com", "bigpond.com", "icloud.com",
                      "yahoo.com.au", "optusnet.com.au", "iinet.net.au", "protonmail.com",
                      "tpg.com.au", "live.com.au"])
    return f"{user}@{dom}"


def phone(rng):
    r = rng.random()
    if r < 0.4:
        return rng.choice(["04{} {} {}", "04{}{}{}", "04{}-{}-{}"]).format(digits(rng, 2), digits(rng, 3), digits(rng, 3))
    if r < 0.6:
        return f"+61 4{digits(rng, 2)} {digits(rng, 3)} {digits(rng, 3)}"
    if r < 0.9:
        a = rng.choice(["02", "03", "07", "08"])
        return rng.choice([f"({a}) {digits(rng, 4)} {digits(rng, 4)}", f"{a} {digits(rng, 4)} {digits(rng, 4)}",
                           f"+61 {a[1]} {digits(rng, 4)} {digits(rng, 4)}"])
    return f"{digits(rng, 4)} {digits(rng, 4)}"


MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September",
          "October", "November", "December"]


def date(rng, lo=1935, hi=2006):
    y, m, d = rng.randint(lo, hi), rng.randint(1, 12), rng.randint(1, 28)
    return rng.choice([f"{d:02d}/{m:02d}/{y}", f"{d}/{m}/{y}", f"{d} {MONTHS[m - 1]} {y}",
                       f"{d} {MONTHS[m - 1][:3]} {y}", f"{y}-{m:02d}-{d:02d}", f"{d:02d}.{m:02d}.{y}",
                       f"{d:02d}-{MONTHS[m - 1][:3].upper()}-{y}", f"{MONTHS[m - 1]} {d}, {y}"])


def tfn(rng):
    return rng.choice([f"{digits(rng, 3)} {digits(rng, 3)} {digits(rng, 3)}", digits(rng, 9),
                       f"{digits(rng, 3)}-{digits(rng, 3)}-{digits(rng, 3)}"])


def gov_id(rng):
    k = rng.choice(["TFN", "TFN", "Medicare", "Licence", "Passport", "ABN", "Centrelink CRN", "SSN"])
    if k == "TFN":
        return k, tfn(rng)
    if k == "Medicare":
        return k, rng.choice([f"{digits(rng, 4)} {digits(rng, 5)} {digits(rng, 1)}", digits(rng, 10)])
    if k == "Licence":
        return k, rng.choice([digits(rng, 8), digits(rng, 9), f"{rng.choice('ABCDEFGHJKLMNPRSTUVWXYZ')}{digits(rng, 7)}"])
    if k == "Passport":
        return k, rng.choice("NPMERA") + rng.choice(["", "A", "B"]) + digits(rng, 7)
    if k == "ABN":
        return k, f"{digits(rng, 2)} {digits(rng, 3)} {digits(rng, 3)} {digits(rng, 3)}"
    if k == "Centrelink CRN":
        return k, digits(rng, 9) + rng.choice("ABCHJKLX")
    return k, f"{digits(rng, 3)}-{digits(rng, 2)}-{digits(rng, 4)}"


def fin_acct(rng):
    k = rng.choice(["BSB", "Account", "Card", "BSB/Account", "Masked card", "HIN", "SRN", "Member", "CRN", "IBAN"])
    if k == "BSB":
        return k, f"{digits(rng, 3)}-{digits(rng, 3)}"
    if k == "Account":
        return k, rng.choice([f"{digits(rng, 4)} {digits(rng, 4)}", digits(rng, 8), digits(rng, 9), f"{digits(rng, 2)}-{digits(rng, 3)}-{digits(rng, 4)}"])
    if k == "Card":
        return k, rng.choice([f"4{digits(rng, 3)} {digits(rng, 4)} {digits(rng, 4)} {digits(rng, 4)}",
                              f"5{digits(rng, 3)}-{digits(rng, 4)}-{digits(rng, 4)}-{digits(rng, 4)}",
                              f"3{digits(rng, 3)} {digits(rng, 6)} {digits(rng, 5)}"])
    if k == "BSB/Account":
        return k, f"{digits(rng, 3)}-{digits(rng, 3)} {digits(rng, 8)}"
    if k == "Masked card":
        return k, rng.choice([f"xxxx xxxx xxxx {digits(rng, 4)}", f"**** **** **** {digits(rng, 4)}",
                              f"XXXX-XXXX-XXXX-{digits(rng, 4)}", f"ending {digits(rng, 4)}"])[-19:]
    if k == "HIN":
        return k, "X" + digits(rng, 10)
    if k == "SRN":
        return k, "I" + digits(rng, 11)
    if k == "Member":
        return k, digits(rng, rng.choice([7, 8, 10]))
    if k == "CRN":
        return k, digits(rng, rng.choice([8, 10, 12]))
    return k, f"GB{digits(rng, 2)} {rng.choice(['WEST', 'BARC', 'HSBC'])} {digits(rng, 4)} {digits(rng, 4)} {digits(rng, 4)} {digits(rng, 2)}"


def digital(rng, P):
    k = rng.choice(["Username", "IP address", "Password", "Website", "User ID", "PIN"])
    g = rng.choice(P.given).lower()
    if k == "Username":
        return k, rng.choice([f"{g}{rng.randint(1, 9999)}", f"{g}_{rng.choice(P.family).lower()}", f"@{g}{rng.randint(10, 99)}"])
    if k == "IP address":
        return k, ".".join(str(rng.randint(1, 254)) for _ in range(4))
    if k == "Password":
        return k, rng.choice([f"{g.capitalize()}{rng.randint(1, 9999)}!", f"{g}#{digits(rng, 3)}", f"Winter{rng.randint(2015, 2025)}$"])
    if k == "Website":
        return k, f"www.{g}{rng.choice(P.family).lower()}.com.au".replace("'", "")
    if k == "User ID":
        return k, f"{g[:3].upper()}{digits(rng, 5)}"
    return k, digits(rng, 4)


def org_private(rng, P):
    r = rng.random()
    f = rng.choice(P.family)
    if r < 0.4:
        return f"{f} {rng.choice(_ORG_SUFFIX)}"
    if r < 0.6:
        return f"{rng.choice(P.given)} & {rng.choice(P.given)} {f} {rng.choice(['Family Trust', 'Super Fund', 'Pty Ltd'])}"
    if r < 0.8:
        return f"{rng.choice(_BUSINESS_WORDS)} {rng.choice(_ORG_SUFFIX)}"
    return f"{f} {rng.choice(['Holdings', 'Investments', 'Nominees', 'Enterprises'])} Pty Ltd".upper() if rng.random() < 0.3 else f"{f} {rng.choice(['Holdings', 'Investments', 'Nominees', 'Enterprises'])} Pty Ltd"


def other_id(rng):
    k = rng.choice(["Employee ID", "Customer number", "Policy number", "Vehicle rego", "Patient ID",
                    "Student number", "Client ID", "Staff number"])
    if k == "Vehicle rego":
        return k, rng.choice([f"{rng.choice('ABCDEFGHJK')}{rng.choice('ABCDEFGHJK')}{rng.choice('ABCDEFGHJK')}{digits(rng, 3)}", f"{digits(rng, 1)}{rng.choice('ABCDEFGH')}{rng.choice('ABCDEFGH')}{digits(rng, 1)}{rng.choice('ABCDEFGH')}{rng.choice('ABCDEFGH')}"])
    if k in ("Employee ID", "Staff number"):
        return k, rng.choice([f"E{digits(rng, 5)}", digits(rng, 6), f"EMP-{digits(rng, 4)}"])
    if k == "Patient ID":
        return k, f"MRN {digits(rng, 7)}" if rng.random() < 0.3 else digits(rng, 7)
    return k, rng.choice([digits(rng, 8), f"{rng.choice('ABCPQ')}{digits(rng, 7)}", f"{digits(rng, 3)}-{digits(rng, 5)}"])


def money(rng):
    v = rng.choice([rng.uniform(1, 200), rng.uniform(10, 5000), rng.uniform(100, 250000)])
    s = f"{v:,.2f}"
    return rng.choice([f"${s}", f"$ {s}", s, f"{s} CR", f"-${s}", f"AUD {s}"])


def plain_date(rng):
    return date(rng, 2018, 2026)


def ref_number(rng):
    return rng.choice([f"INV-{digits(rng, 5)}", f"Receipt {digits(rng, 6)}", f"Ref {digits(rng, 7)}",
                       f"Txn {digits(rng, 10)}", f"Statement {rng.randint(1, 60)}", f"Page {rng.randint(1, 4)} of {rng.randint(4, 9)}",
                       f"Order #{digits(rng, 6)}", f"Batch {digits(rng, 4)}", f"Item {digits(rng, 3)}"])


# ------------------------------------------------------------------ builder

class Doc:
    """Lines of segments (text, bucket or None)."""

    def __init__(self, rng, P):
        self.rng, self.P = rng, P
        self.lines = [[]]

    def t(self, s):
        self.lines[-1].append((s, None))
        return self

    def e(self, s, b):
        self.lines[-1].append((s, b))
        return self

    def nl(self, n=1):
        for _ in range(n):
            self.lines.append([])
        return self

    def kv(self, key, value, bucket=None, style=None):
        rng = self.rng
        style = style or self.kv_style
        if style == "colon":
            self.t(key + ": ")
        elif style == "aligned":
            self.t(key.ljust(self.kv_width))
        elif style == "dash":
            self.t(key + " - ")
        elif style == "upper":
            self.t(key.upper() + ": ")
        else:
            self.t(key + "  ")
        if isinstance(value, list):
            for seg in value:
                self.lines[-1].append(seg)
        elif bucket:
            self.e(value, bucket)
        else:
            self.t(value)
        return self.nl()

    def addr(self, parts, one_line=None):
        if one_line is None:
            one_line = self.rng.random() < 0.55
        if one_line:
            sep = self.rng.choice([", ", " ", ",  "])
            for i, p in enumerate(parts):
                if i:
                    self.t(sep) if self.rng.random() < 0.7 else self.e(sep, "ADDRESS")
                self.e(p, "ADDRESS")
        else:
            for i, p in enumerate(parts):
                if i:
                    self.nl()
                self.e(p, "ADDRESS")
        return self

    def person(self, title=None, style=None):
        rng = self.rng
        if title is None:
            title = rng.random() < 0.3
        if title:
            self.t(rng.choice(TITLES) + " ")
        self.e(person(rng, self.P, style), "PERSON")
        return self

    def table(self, headers, rows):
        """rows: lists of cells, each cell a list of segments."""
        rng = self.rng
        style = rng.choice(["pipe", "markdown", "aligned", "aligned", "tab"])
        widths = [max([len(h)] + [sum(len(s) for s, _ in r[i]) for r in rows]) + 2 for i, h in enumerate(headers)]
        def emit(cells, header=False):
            for i, c in enumerate(cells):
                segs = [(c, None)] if isinstance(c, str) else c
                ln = sum(len(s) for s, _ in segs)
                if style in ("pipe", "markdown"):
                    self.t("| " if i == 0 else " | ")
                for s, b in segs:
                    self.lines[-1].append((s, b))
                if style == "aligned" and i + 1 < len(cells):
                    self.t(" " * max(1, widths[i] - ln))
                elif style == "tab" and i + 1 < len(cells):
                    self.t("\t")
            if style in ("pipe", "markdown"):
                self.t(" |")
            self.nl()
        emit(headers, True)
        if style == "markdown":
            self.t("|" + "|".join("---" for _ in headers) + "|").nl()
        elif style == "aligned" and rng.random() < 0.5:
            self.t("-" * min(100, sum(widths))).nl()
        for r in rows:
            emit(r)
        return self


def _segs(s, b=None):
    return [(s, b)]


# ------------------------------------------------------------- document kinds

def _header_block(d, org=None):
    rng = d.rng
    org = org or rng.choice(PUBLIC_ORGS)
    d.t(org if rng.random() < 0.7 else org.upper()).nl()
    if rng.random() < 0.5:
        d.t(f"ABN {digits(rng, 2)} {digits(rng, 3)} {digits(rng, 3)} {digits(rng, 3)}").nl()
    if rng.random() < 0.5:
        d.t(f"Enquiries 13 {digits(rng, 2)} {digits(rng, 2)}").nl() if rng.random() < 0.5 else d.t(f"Call 1300 {digits(rng, 3)} {digits(rng, 3)}").nl()
    d.nl()
    return org


def _recipient(d, with_addr=True):
    rng = d.rng
    d.person(title=rng.random() < 0.5).nl()
    if rng.random() < 0.15:
        d.e(person(rng, d.P), "PERSON").nl()
    if with_addr:
        d.addr(address_parts(rng, d.P), one_line=False).nl()
    d.nl()


def bank_statement(d):
    rng = d.rng
    bank = _header_block(d, rng.choice(PUBLIC_ORGS[9:19]))
    _recipient(d)
    d.kv("Statement period", f"{plain_date(rng)} to {plain_date(rng)}")
    d.kv("Account name", [(person(rng, d.P, "caps" if rng.random() < 0.4 else "full"), "PERSON")])
    d.kv("Product", rng.choice(PRODUCTS))
    d.kv("BSB", f"{digits(rng, 3)}-{digits(rng, 3)}", "FIN_ACCT")
    d.kv("Account number", fin_acct(rng)[1] if rng.random() < 0.3 else digits(rng, 8), "FIN_ACCT")
    d.kv("Opening balance", money(rng))
    d.nl()
    rows = []
    for _ in range(rng.randint(3, 12)):
        desc = rng.choice([
            _segs(f"EFTPOS {rng.choice(['WOOLWORTHS', 'COLES', 'BUNNINGS', 'ALDI', 'OFFICEWORKS'])} {rng.choice(d.P.suburbs).split(' ')[0].upper()}"),
            [("Transfer to ", None), (person(rng, d.P, rng.choice(["caps", "full"])), "PERSON")],
            [("Direct Credit ", None), (org_private(rng, d.P).upper(), "ORG_PRIVATE"), (" SALARY", None)],
            [("BPAY ", None), (rng.choice(PUBLIC_ORGS), None), (" CRN ", None), (digits(rng, 10), "FIN_ACCT")],
            _segs(f"Interest {rng.choice(['credit', 'charged'])}"),
            _segs(f"Osko payment {ref_number(rng)}"),
            [("Transfer from ", None), (person(rng, d.P, "caps"), "PERSON"), (" ", None), (f"{digits(rng, 3)}-{digits(rng, 3)} {digits(rng, 8)}", "FIN_ACCT")],
            _segs(f"Card {rng.choice(['fee', 'purchase'])} {rng.choice(PUBLIC_ORGS[40:])}"),
        ])
        rows.append([_segs(plain_date(rng)), desc, _segs(money(rng)), _segs(money(rng))])
    d.table(["Date", "Description", "Amount", "Balance"], rows)
    d.nl().t(f"{bank} is not responsible for ... {ref_number(rng)}").nl()


def credit_card(d):
    rng = d.rng
    _header_block(d, rng.choice(PUBLIC_ORGS[9:19]))
    _recipient(d)
    d.kv("Card number", rng.choice([fin_acct(rng)[1], f"4{digits(rng, 3)} {digits(rng, 4)} {digits(rng, 4)} {digits(rng, 4)}"]), "FIN_ACCT")
    d.kv("Cardholder", [(person(rng, d.P, "caps"), "PERSON")])
    if rng.random() < 0.4:
        d.kv("Additional cardholder", [(person(rng, d.P, "caps"), "PERSON")])
    d.kv("Credit limit", money(rng))
    d.kv("Closing balance", money(rng))
    d.kv("Payment due", plain_date(rng))
    d.nl()
    rows = [[_segs(plain_date(rng)), _segs(rng.choice(["QANTAS AIRWAYS", "UBER *TRIP", "NETFLIX.COM", "AMAZON AU", "SHELL COLES EXPRESS", "JB HI-FI"])), _segs(money(rng))] for _ in range(rng.randint(3, 10))]
    d.table(["Date", "Transaction", "Amount"], rows)


def tax_notice(d):
    rng = d.rng
    _header_block(d, "Australian Taxation Office")
    _recipient(d)
    d.t("Notice of assessment " + str(rng.randint(2018, 2025))).nl().nl()
    d.kv("Your tax file number", tfn(rng), "GOV_ID")
    d.kv("Date of issue", plain_date(rng))
    d.kv("Taxable income", money(rng))
    d.kv("Tax on taxable income", money(rng))
    d.kv("Medicare levy", money(rng))
    d.kv("Refund", money(rng))
    d.nl().t("Dear ").person(title=rng.random() < 0.5).t(",").nl()
    d.t("We have assessed your return. Payment will be made to your nominated account ").e(f"{digits(rng, 3)}-{digits(rng, 3)}", "FIN_ACCT").t(" ").e(digits(rng, 8), "FIN_ACCT").t(" within 14 days.").nl()
    d.t(f"Call us on 13 28 61 or visit ato.gov.au. Our reference: {ref_number(rng)}").nl()


def payslip(d):
    rng = d.rng
    emp = org_private(rng, d.P)
    d.e(emp, "ORG_PRIVATE").nl()
    d.t("ABN ").e(f"{digits(rng, 2)} {digits(rng, 3)} {digits(rng, 3)} {digits(rng, 3)}", "GOV_ID").nl()
    d.addr(address_parts(rng, d.P), one_line=True).nl().nl()
    d.t("PAYSLIP").nl()
    d.kv("Employee", [(person(rng, d.P), "PERSON")])
    k, v = other_id(rng)
    d.kv("Employee ID", v, "OTHER")
    d.kv("Pay period", f"{plain_date(rng)} - {plain_date(rng)}")
    d.kv("Pay date", plain_date(rng))
    d.kv("Tax file number", tfn(rng), "GOV_ID") if rng.random() < 0.5 else None
    d.kv("Annual salary", money(rng))
    rows = [[_segs(n), _segs(f"{rng.randint(1, 80)}.00"), _segs(money(rng))] for n in rng.sample(["Ordinary hours", "Overtime x1.5", "Annual leave", "PAYG tax", "Salary sacrifice", "Allowance"], 4)]
    d.table(["Item", "Hours", "Amount"], rows)
    d.kv("Superannuation", [(money(rng), None), (" paid to ", None), (rng.choice(PUBLIC_ORGS[20:26]), None), (" member ", None), (digits(rng, 9), "FIN_ACCT")])
    d.kv("Net pay to account", [(f"{digits(rng, 3)}-{digits(rng, 3)}", "FIN_ACCT"), (" ", None), (digits(rng, 9), "FIN_ACCT")])


def invoice(d):
    rng = d.rng
    seller = org_private(rng, d.P)
    d.e(seller, "ORG_PRIVATE").nl()
    d.addr(address_parts(rng, d.P), one_line=rng.random() < 0.5).nl()
    d.t("Phone ").e(phone(rng), "PHONE").t("  Email ").e(email(rng, d.P), "EMAIL").nl().nl()
    d.t("TAX INVOICE ").t(ref_number(rng)).nl()
    d.kv("Date", plain_date(rng))
    d.t("Bill to:").nl()
    _recipient(d)
    rows = [[_segs(rng.choice(["Labour", "Materials", "Call-out fee", "Consultation", "Repairs", "Parts"])), _segs(str(rng.randint(1, 9))), _segs(money(rng))] for _ in range(rng.randint(2, 6))]
    d.table(["Description", "Qty", "Total"], rows)
    d.kv("GST", money(rng))
    d.kv("Total due", money(rng))
    d.t("Pay by EFT to BSB ").e(f"{digits(rng, 3)}-{digits(rng, 3)}", "FIN_ACCT").t(" Account ").e(digits(rng, 8), "FIN_ACCT").t(f" using reference {ref_number(rng)}.").nl()


def super_statement(d):
    rng = d.rng
    fund = _header_block(d, rng.choice(PUBLIC_ORGS[20:26]))
    _recipient(d)
    d.kv("Member number", digits(rng, rng.choice([7, 8, 10])), "FIN_ACCT")
    d.kv("Member name", [(person(rng, d.P), "PERSON")])
    d.kv("Date of birth", date(rng), "DOB")
    d.kv("Investment option", rng.choice(PRODUCTS[7:9]))
    d.kv("Employer", [(org_private(rng, d.P), "ORG_PRIVATE")])
    d.kv("Opening balance", money(rng))
    d.kv("Closing balance", money(rng))
    d.nl().t("Your beneficiaries").nl()
    rows = [[[(person(rng, d.P), "PERSON")], _segs(rng.choice(["Spouse", "Child", "Legal personal representative"])), _segs(f"{rng.randint(10, 100)}%")] for _ in range(rng.randint(1, 3))]
    d.table(["Name", "Relationship", "Share"], rows)
    d.t(f"{fund} ABN {digits(rng, 2)} {digits(rng, 3)} {digits(rng, 3)} {digits(rng, 3)} is the trustee.").nl()


def rental_ledger(d):
    rng = d.rng
    agency = org_private(rng, d.P).replace("Pty Ltd", "Real Estate")
    d.e(agency, "ORG_PRIVATE").nl().t("Tenant ledger").nl().nl()
    d.kv("Tenant", [(person(rng, d.P), "PERSON"), (" and ", None), (person(rng, d.P), "PERSON")] if rng.random() < 0.4 else [(person(rng, d.P), "PERSON")])
    d.kv("Property", [(" ".join(address_parts(rng, d.P)), "ADDRESS")])
    d.kv("Landlord", [(person(rng, d.P), "PERSON")] if rng.random() < 0.6 else [(org_private(rng, d.P), "ORG_PRIVATE")])
    d.kv("Rent", money(rng) + " per week")
    d.kv("Bond lodged", f"{money(rng)} with Rental Bonds Board {ref_number(rng)}")
    rows = [[_segs(plain_date(rng)), _segs(rng.choice(["Rent", "Water usage", "Repairs", "Rent paid"])), _segs(money(rng)), _segs(money(rng))] for _ in range(rng.randint(3, 9))]
    d.table(["Date", "Details", "Debit", "Credit"], rows)
    d.t("Tenant mobile ").e(phone(rng), "PHONE").nl()


def loan_form(d):
    rng = d.rng
    _header_block(d, rng.choice(PUBLIC_ORGS[9:19]))
    d.t(rng.choice(["Home loan application", "Personal loan application", "Credit application"])).nl().nl()
    d.t("Applicant 1").nl()
    d.kv("Title", rng.choice(TITLES))
    d.kv("Given names", [(rng.choice(d.P.given) + (" " + rng.choice(d.P.given) if rng.random() < 0.3 else ""), "PERSON")])
    d.kv("Surname", [(rng.choice(d.P.family), "PERSON")])
    d.kv("Date of birth", date(rng), "DOB")
    d.kv("Residential address", [(" ".join(address_parts(rng, d.P)), "ADDRESS")])
    d.kv("Time at address", f"{rng.randint(1, 20)} years")
    d.kv("Mobile", phone(rng), "PHONE")
    d.kv("Email", email(rng, d.P), "EMAIL")
    k, v = gov_id(rng)
    d.kv("Driver licence number", v, "GOV_ID")
    d.kv("Employer", [(org_private(rng, d.P), "ORG_PRIVATE")])
    d.kv("Occupation", rng.choice(["Nurse", "Electrician", "Teacher", "Accountant", "Retail manager", "Software engineer"]))
    d.kv("Gross annual income", money(rng))
    d.kv("Loan amount", money(rng))
    d.kv("Existing accounts", [(rng.choice(PUBLIC_ORGS[9:19]), None), (" ", None), (fin_acct(rng)[1], "FIN_ACCT")])


def kyc_form(d):
    rng = d.rng
    _header_block(d)
    d.t("Customer identification").nl().nl()
    d.kv("Full name", [(person(rng, d.P, rng.choice(["full", "mid", "caps"])), "PERSON")])
    d.kv("DOB", date(rng), "DOB")
    d.kv("Address", [(" ".join(address_parts(rng, d.P)), "ADDRESS")])
    for _ in range(rng.randint(1, 3)):
        k, v = gov_id(rng)
        d.kv(k + (" number" if rng.random() < 0.5 else ""), v, "GOV_ID")
    d.kv("Phone", phone(rng), "PHONE")
    d.kv("Email address", email(rng, d.P), "EMAIL")
    k, v = digital(rng, d.P)
    d.kv(k, v, "DIGITAL")
    d.kv("Verified by", f"{rng.choice(PUBLIC_ORGS)} on {plain_date(rng)}")
    d.kv("Document checked", rng.choice(["Passport", "Driver licence", "Medicare card", "Birth certificate"]))


def legal_letter(d):
    rng = d.rng
    firm = f"{rng.choice(d.P.family)} {rng.choice(['Lawyers', '& Associates', 'Legal'])}"
    d.e(firm, "ORG_PRIVATE").nl()
    d.addr(address_parts(rng, d.P), one_line=True).nl()
    d.t("Tel ").e(phone(rng), "PHONE").nl().nl()
    d.t(plain_date(rng)).nl().nl()
    _recipient(d)
    d.t("Our ref: ").t(ref_number(rng)).nl()
    d.t("Dear ").person(title=True, style=rng.choice(["family_only", "full"])).t(",").nl().nl()
    d.t("Re: Estate of the late ").person(title=False).nl().nl()
    d.t("We act for ").person().t(" in relation to the property at ")
    d.addr(address_parts(rng, d.P), one_line=True).t(". ")
    d.t("Our client was born on ").e(date(rng), "DOB").t(" and holds tax file number ").e(tfn(rng), "GOV_ID").t(".").nl()
    d.t(f"Settlement is listed for {plain_date(rng)} at the offices of {rng.choice(PUBLIC_ORGS)} in {rng.choice(d.P.suburbs).split(' ')[0]}.").nl()
    d.t("Please contact the writer, ").person(title=False).t(", on ").e(phone(rng), "PHONE").t(" or ").e(email(rng, d.P), "EMAIL").t(".").nl().nl()
    d.t("Yours faithfully").nl().nl().person(title=False).nl().t(rng.choice(["Senior Associate", "Principal", "Solicitor"])).nl()


def email_thread(d):
    rng = d.rng
    for _ in range(rng.randint(1, 3)):
        a, b = person(rng, d.P, "full"), person(rng, d.P, "full")
        d.t("From: ").e(a, "PERSON").t(" <").e(email(rng, d.P), "EMAIL").t(">").nl()
        d.t("To: ").e(b, "PERSON").t(" <").e(email(rng, d.P), "EMAIL").t(">").nl()
        d.t(f"Date: {plain_date(rng)} {rng.randint(1, 12)}:{rng.randint(10, 59)} {rng.choice(['AM', 'PM'])}").nl()
        d.t("Subject: ").t(rng.choice(["Re: tax return", "Fwd: statement", "loan documents", "Invoice attached"])).nl().nl()
        d.t("Hi ").e(b.split(" ")[0], "PERSON").t(",").nl().nl()
        sent = rng.choice([
            lambda: d.t("My new address is ").addr(address_parts(rng, d.P), one_line=True).t("."),
            lambda: d.t("You can reach me on ").e(phone(rng), "PHONE").t(" any time after 3pm."),
            lambda: d.t("My TFN is ").e(tfn(rng), "GOV_ID").t(" and my date of birth is ").e(date(rng), "DOB").t("."),
            lambda: d.t("Please pay into BSB ").e(f"{digits(rng, 3)}-{digits(rng, 3)}", "FIN_ACCT").t(" acc ").e(digits(rng, 8), "FIN_ACCT").t("."),
            lambda: d.t(f"The {rng.choice(PUBLIC_ORGS)} statement came through on {plain_date(rng)}, balance {money(rng)}."),
            lambda: d.t("I spoke to ").person().t(" from ").e(org_private(rng, d.P), "ORG_PRIVATE").t(" about it."),
        ])
        sent()
        d.nl().nl().t(rng.choice(["Thanks,", "Cheers,", "Regards,", "Kind regards"])).nl().e(a.split(" ")[0] if rng.random() < 0.5 else a, "PERSON").nl()
        if rng.random() < 0.5:
            d.e(phone(rng), "PHONE").nl()
        d.nl().t("-----Original Message-----").nl()


def chat_paste(d):
    rng = d.rng
    names = [person(rng, d.P, "given") for _ in range(2)]
    for _ in range(rng.randint(4, 10)):
        who = rng.choice(names)
        if rng.random() < 0.5:
            d.t(f"[{rng.randint(1, 12)}:{rng.randint(10, 59)} {rng.choice(['am', 'pm'])}] ")
        d.e(who, "PERSON").t(": ")
        r = rng.random()
        if r < 0.15:
            d.t("my email is ").e(email(rng, d.P), "EMAIL")
        elif r < 0.3:
            d.t("call me on ").e(phone(rng), "PHONE")
        elif r < 0.42:
            d.t("I'm at ").addr(address_parts(rng, d.P), one_line=True)
        elif r < 0.5:
            k, v = digital(rng, d.P)
            d.t(f"{k.lower()} is ").e(v, "DIGITAL")
        elif r < 0.58:
            d.t("did ").e(rng.choice(d.P.given), "PERSON").t(" send the docs?")
        elif r < 0.65:
            d.t("dob ").e(date(rng), "DOB").t(" tfn ").e(tfn(rng), "GOV_ID")
        else:
            d.t(rng.choice(["ok", "sounds good", f"paid {money(rng)} to {rng.choice(PUBLIC_ORGS)}",
                            f"meeting in {rng.choice(d.P.suburbs).split(' ')[0]} on {plain_date(rng)}",
                            "lol", "will check with the bank", f"{rng.choice(PUBLIC_ORGS)} app is down again"]))
        d.nl()


# Held-out kinds: training never sees these layouts.
def tax_return(d):
    rng = d.rng
    d.t("Individual tax return " + str(rng.randint(2019, 2025))).nl().nl()
    d.t("Your tax file number (TFN) ").e(tfn(rng), "GOV_ID").nl()
    d.t("Title ").t(rng.choice(TITLES)).t("   Surname or family name ").e(rng.choice(d.P.family).upper(), "PERSON").nl()
    d.t("First given name ").e(rng.choice(d.P.given).upper(), "PERSON").t("   Other given names ").e(rng.choice(d.P.given).upper(), "PERSON").nl()
    d.t("Current postal address").nl().addr([p.upper() for p in address_parts(rng, d.P)], one_line=False).nl()
    d.t("Your date of birth ").e(date(rng), "DOB").nl()
    d.t("Your mobile phone number ").e(phone(rng), "PHONE").nl()
    d.t("Your email address ").e(email(rng, d.P), "EMAIL").nl()
    d.t("Electronic funds transfer (EFT)").nl()
    d.t("BSB number ").e(f"{digits(rng, 3)}{digits(rng, 3)}", "FIN_ACCT").t("  Account number ").e(digits(rng, 9), "FIN_ACCT").nl()
    d.t("Account name ").e(person(rng, d.P, "caps"), "PERSON").nl()
    d.t("1 Salary or wages  Payer's ABN ").t(f"{digits(rng, 11)}").t(f"  Tax withheld {money(rng)}  Income {money(rng)}").nl()
    d.t("Spouse's name ").e(person(rng, d.P, "full"), "PERSON").nl()
    d.t(f"D5 Other work-related expenses {money(rng)}").nl()
    d.t(f"Interest from {rng.choice(PUBLIC_ORGS[9:19])} {money(rng)}").nl()


def share_registry(d):
    rng = d.rng
    reg = rng.choice(["Computershare", "Link Market Services"])
    d.t(reg).nl().nl()
    d.e(person(rng, d.P, "caps_initial"), "PERSON").nl()
    if rng.random() < 0.4:
        d.t("<").e(org_private(rng, d.P).upper(), "ORG_PRIVATE").t(" A/C>").nl()
    d.addr([p.upper() for p in address_parts(rng, d.P)], one_line=False).nl().nl()
    d.kv("Holder Identification Number (HIN)", "X" + digits(rng, 10), "FIN_ACCT")
    d.kv("Company", rng.choice(["BHP Group Limited", "Telstra Group Limited", "CSL Limited", "Wesfarmers Limited", "Qantas Airways Limited"]))
    d.kv("ASX code", rng.choice(["BHP", "TLS", "CSL", "WES", "QAN"]))
    d.kv("Record date", plain_date(rng))
    d.kv("Payment date", plain_date(rng))
    rows = [[_segs(f"{rng.randint(100, 9000)}"), _segs(f"{rng.uniform(0.1, 2):.2f}"), _segs(money(rng)), _segs(money(rng))]]
    d.table(["Shares", "Rate", "Franked", "Net payment"], rows)
    d.t("Paid to ").t(rng.choice(PUBLIC_ORGS[9:19])).t(" BSB ").e(f"{digits(rng, 3)}-{digits(rng, 3)}", "FIN_ACCT").t(" ACC ").e("*****" + digits(rng, 4), "FIN_ACCT").nl()
    d.t("Your TFN/ABN has been quoted. ").t(f"{reg} ABN {digits(rng, 2)} {digits(rng, 3)} {digits(rng, 3)} {digits(rng, 3)}").nl()


def medical_letter(d):
    rng = d.rng
    clinic = f"{rng.choice(_BUSINESS_WORDS)} Medical Centre"
    d.e(clinic, "ORG_PRIVATE").nl()
    d.addr(address_parts(rng, d.P), one_line=True).nl()
    d.t("Ph ").e(phone(rng), "PHONE").t("  Fax ").e(phone(rng), "PHONE").nl().nl()
    d.t(plain_date(rng)).nl().nl()
    d.t("Dr ").e(person(rng, d.P, "full"), "PERSON").nl().t(rng.choice(["Cardiology", "Orthopaedics", "Psychiatry"])).t(" department, ").t(rng.choice(["Royal Melbourne Hospital", "Westmead Hospital", "Royal Brisbane Hospital"])).nl().nl()
    d.t("Re: ").person(title=True).t(", DOB ").e(date(rng), "DOB").nl()
    d.t("Medicare ").e(f"{digits(rng, 4)} {digits(rng, 5)} {digits(rng, 1)}", "GOV_ID").t("   ").e(other_id(rng)[1], "OTHER").nl()
    d.addr(address_parts(rng, d.P), one_line=True).nl().nl()
    d.t("Thank you for seeing this ").t(str(rng.randint(20, 90))).t("-year-old ").t(rng.choice(["man", "woman"])).t(" who presents with chest pain since ").t(plain_date(rng)).t(". ")
    d.t("Her husband ").person(title=False, style="given").t(" can be reached on ").e(phone(rng), "PHONE").t(".").nl()
    d.t(f"Current medication: {rng.choice(['Atorvastatin 40mg', 'Metformin 500mg', 'Perindopril 5mg'])}. Bloods taken at {rng.choice(['Laverty Pathology', 'Australian Clinical Labs', 'QML'])} on {plain_date(rng)}.").nl().nl()
    d.t("Kind regards").nl().t("Dr ").e(person(rng, d.P, "initial"), "PERSON").nl()


TRAIN_KINDS = [bank_statement, credit_card, tax_notice, payslip, invoice, super_statement, rental_ledger,
               loan_form, kyc_form, legal_letter, email_thread, chat_paste]
HELDOUT_KINDS = [tax_return, share_registry, medical_letter]


# --------------------------------------------------------------- rendering

def _render(d):
    chars, labs = [], []
    span_id = 0
    for li, line in enumerate(d.lines):
        if li:
            chars.append("\n")
            labs.append(None)
        prev_b = None
        for s, b in line:
            if b is not None:
                if b != prev_b:
                    span_id += 1
                for ch in s:
                    chars.append(ch)
                    labs.append((span_id, b))
            else:
                for ch in s:
                    chars.append(ch)
                    labs.append(None)
            prev_b = b
    return chars, labs


def _rewrap(rng, chars, labs):
    """Text as a PDF rendition gives it: long lines broken hard, some words hyphenated."""
    width = rng.randint(45, 95)
    out_c, out_l = [], []
    col = 0
    i = 0
    n = len(chars)
    while i < n:
        c = chars[i]
        if c == "\n":
            col = 0
        elif c == " " and col >= width:
            out_c.append("\n")
            out_l.append(labs[i])
            col = 0
            i += 1
            continue
        elif col >= width and c.isalpha() and i + 3 < n and chars[i + 1].isalpha() and chars[i + 2].isalpha() and rng.random() < 0.3:
            out_c.extend("-\n")
            out_l.extend([labs[i - 1] if labs[i - 1] == labs[i] else None] * 2)
            col = 0
        out_c.append(c)
        out_l.append(labs[i])
        col += 1
        i += 1
    return out_c, out_l


_OCR = {"l": "1", "O": "0", "o": "0", "I": "l", "S": "5", "B": "8", "rn": "m", "e": "c", "a": "o", ",": "."}


def _noise(rng, chars, labs, rate):
    for i, c in enumerate(chars):
        if c in _OCR and len(_OCR[c]) == 1 and rng.random() < rate:
            chars[i] = _OCR[c]
    return chars, labs


def _spans(chars, labs):
    spans = []
    cur = None
    for i, l in enumerate(labs):
        if l is None:
            cur = None
            continue
        if cur is not None and cur[3] == l[0] and cur[1] == i:
            cur[1] = i + 1
        else:
            cur = [i, i + 1, l[1], l[0]]
            spans.append(cur)
    text = "".join(chars)
    out = []
    for s, e, b, _ in spans:
        # Gold spans never start or end in white space.
        while s < e and text[s].isspace():
            s += 1
        while e > s and text[e - 1].isspace():
            e -= 1
        if s < e:
            out.append((s, e, b))
    return text, out


def _columns(rng, d):
    """Two blocks run together on shared lines, as PDF text of a two-column page."""
    lines = d.lines
    if len(lines) < 8:
        return
    cut = rng.randint(2, len(lines) // 2)
    left, right = lines[:cut], lines[cut:cut * 2]
    rest = lines[cut * 2:]
    merged = []
    w = rng.randint(30, 50)
    for i in range(max(len(left), len(right))):
        l = left[i] if i < len(left) else []
        r = right[i] if i < len(right) else []
        ln = sum(len(s) for s, _ in l)
        merged.append(l + [(" " * max(2, w - ln), None)] + r)
    d.lines = merged + rest


def gen_doc(rng, split="train", pools=None):
    P = pools or POOLS[split]
    kinds = TRAIN_KINDS if split == "train" else HELDOUT_KINDS + (TRAIN_KINDS if rng.random() < 0.3 else [])
    d = Doc(rng, P)
    d.kv_style = rng.choice(["colon", "colon", "aligned", "dash", "upper", "space"])
    d.kv_width = rng.randint(18, 34)
    rng.choice(kinds)(d)
    if rng.random() < 0.15:
        _columns(rng, d)
    chars, labs = _render(d)
    if rng.random() < 0.3:
        chars, labs = _rewrap(rng, chars, labs)
    if rng.random() < 0.15:
        chars, labs = _noise(rng, chars, labs, rng.choice([0.01, 0.03]))
    if rng.random() < 0.05:
        chars = [c.upper() for c in chars]
    return _spans(chars, labs)


class _LazyPools(dict):
    def __missing__(self, key):
        self[key] = Pools(key)
        return self[key]


POOLS = _LazyPools()


if __name__ == "__main__":
    import sys
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 1)
    split = sys.argv[2] if len(sys.argv) > 2 else "train"
    text, spans = gen_doc(rng, split)
    print(text)
    print("----")
    for s, e, b in spans:
        print(b, repr(text[s:e]))
