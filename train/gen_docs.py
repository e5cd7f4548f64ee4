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


_LOCALES = ["en_US", "en_GB", "en_NZ", "it_IT", "de_DE", "fr_FR", "es_ES", "pt_BR", "nl_NL",
            "sv_SE", "fi_FI", "id_ID", "tw_GH", "tr_TR", "pl_PL"]
# Training only (the held-out pools keep the lists above, so the held-out
# documents stay the same): more locales, and the romanised lists of some.
_MORE_LOCALES = ["en", "cs_CZ", "de_AT", "de_CH", "dk_DK", "en_TH", "es_MX", "et_EE", "fr_CH",
                 "hr_HR", "hu_HU", "lt_LT", "lv_LV", "no_NO", "pt_PT", "ro_RO", "sl_SI",
                 "ja_JP", "zh_CN", "zh_TW"]
_MORE_GIVEN = """Sione Tevita Viliami Siosaia Losaline Mele Salote Ana Sefo Tasi Faatui Lagi Pita Iosefa
Moana Kahu Rangi Hemi Manaia Anahera Tui Ngaio Aditi Harpreet Gurpreet Jaspreet Karan Nanami Haruto
Yuna Soo-ah Ji-ho Thuy Ngoc Khoa Dat Tariq Bilal Hamza Aisha Fatemeh Maryam Yara Omid Darius Chidi
Chinonso Kofi Abena Ama Thabo Sipho Nomvula Wanjiru Amani Tendai Jorge Xochitl Inti Ximena Ngaio Ed
Summer Grant Hope Bill Rose Faith Grace Joy Dawn Mark Will Frank Hunter Chase Pat Sandy Penny Ruby
Amber Jack Ivy Autumn April June Rob Don Art Ray Drew Gene Guy Carol Sky Brook Heath Dale Glen Forest
Sunny Rusty Holly Daisy Crystal Destiny Harmony Star Page Bob Liz Kit""".split()
_MORE_FAMILY = """Tu'ipulotu Fa'alogo Ma'afu Ka'ahanui Tau'alupe O'Brien O'Connor D'Angelo D'Souza
N'Diaye Mc'Kay Tupou Warne Fifita Havili Lolohea Taumalolo Vaipulu Afamasaga Leota Aumua Tuilagi
Parata Walker Ruatapu Horomona Waititi Ngata Okoro Eze Adeleke Mwangi Otieno Dlamini Nkosi Mokoena
Grant Hope Bill Summer Rose Mark Frank Hunter Chase Young King Bell Wood Field Ford Baker Cook
Miller Stone Brook Rich Little Black White Green Brown Short Long Day Knight Page Bishop Price""".split()


def _faker_names(more=False):
    given, family = set(_GIVEN), set(_FAMILY)
    if more:
        given |= set(_MORE_GIVEN)
        family |= set(_MORE_FAMILY)
    for loc in _LOCALES + (_MORE_LOCALES if more else []):
        try:
            p = importlib.import_module("faker.providers.person." + loc).Provider
        except Exception:
            continue
        pairs = [(getattr(p, "first_names", ()), given), (getattr(p, "last_names", ()), family)]
        if more:
            pairs += [(getattr(p, "first_romanized_names", ()), given),
                      (getattr(p, "last_romanized_names", ()), family)]
        for src, dst in pairs:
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
        given, family = _faker_names(more=split == "train")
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

        self.split = split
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
    if d.P.split == "train" and rng.random() < 0.4:
        d.nl().t(rng.choice(["Yours sincerely,", "Yours faithfully", "Regards"])).nl().t(rng.choice(["Australian Taxation Office", "Deputy Commissioner of Taxation", "ATO"])).nl()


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
    if d.P.split == "train" and rng.random() < 0.3:
        # Training only (the held-out documents stay as they were): signed by a body.
        d.t(rng.choice(["Yours faithfully", "Yours sincerely", "Kind regards"]) + rng.choice(["", ","])).nl()
        d.t(rng.choice(PUBLIC_ORGS + PUBLIC_MORE)).nl()
        return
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


# ------------------------------------------- real-style text (training only)
# What the tagger used to take for personal values on real text, as
# negatives: prose with places, public bodies, statutes, drugs, amounts,
# ordinary dates, weekdays and months; e-mail headers and quoted replies;
# form labels and headings; log fields. And name forms it used to miss, as
# positives. The held-out documents never draw on this section.

WEEKDAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]
COUNTRIES = ["Australia", "New Zealand", "Fiji", "Tonga", "Samoa", "Papua New Guinea", "Indonesia",
             "Malaysia", "Singapore", "Vietnam", "Thailand", "the Philippines", "China", "Japan",
             "South Korea", "India", "Pakistan", "Sri Lanka", "Nepal", "Afghanistan", "Iran", "Iraq",
             "Lebanon", "Syria", "Israel", "Egypt", "Nigeria", "Ghana", "Kenya", "Ethiopia",
             "South Africa", "Zimbabwe", "the United Kingdom", "Britain", "England", "Scotland",
             "Ireland", "France", "Germany", "Italy", "Spain", "Portugal", "Greece", "Turkey",
             "Poland", "Ukraine", "Russia", "the Netherlands", "Sweden", "Norway", "Canada",
             "the United States", "the US", "the UK", "Mexico", "Brazil", "Argentina", "Chile"]
CITIES = ["Sydney", "Melbourne", "Brisbane", "Perth", "Adelaide", "Hobart", "Darwin", "Canberra",
          "Auckland", "Wellington", "Suva", "Nuku'alofa", "Apia", "Port Moresby", "Jakarta", "Bali",
          "Kuala Lumpur", "Singapore", "Ho Chi Minh City", "Hanoi", "Bangkok", "Manila", "Beijing",
          "Shanghai", "Hong Kong", "Tokyo", "Seoul", "Delhi", "Mumbai", "Colombo", "Karachi",
          "Kabul", "Tehran", "Beirut", "Cairo", "Lagos", "Nairobi", "Johannesburg", "London",
          "Manchester", "Dublin", "Paris", "Berlin", "Rome", "Madrid", "Athens", "Istanbul",
          "Warsaw", "Kyiv", "Moscow", "Amsterdam", "Stockholm", "Toronto", "Vancouver", "New York",
          "Washington", "Los Angeles", "Geneva", "Brussels", "Dubai", "Doha", "Gold Coast",
          "Newcastle", "Geelong", "Wollongong", "Townsville", "Cairns", "Launceston"]
STATES = ["New South Wales", "Victoria", "Queensland", "Western Australia", "South Australia",
          "Tasmania", "the Northern Territory", "the ACT", "NSW", "VIC", "QLD", "WA", "SA", "TAS"]
PUBLIC_MORE = ["Reuters", "AAP", "Australian Associated Press", "Associated Press", "AFP", "BBC",
               "ABC", "ABC News", "SBS", "The Guardian", "Bloomberg", "United Nations", "the UN",
               "World Health Organization", "WHO", "International Monetary Fund", "IMF",
               "World Bank", "OECD", "European Union", "the EU", "Red Cross", "Australian Red Cross",
               "Salvation Army", "UNICEF", "Amnesty International", "HSBC", "Citibank", "Barclays",
               "JPMorgan", "Goldman Sachs", "Deutsche Bank", "Apple", "Microsoft", "Google", "Amazon",
               "Meta", "Toyota", "Rio Tinto", "Woodside", "Santos", "Newcrest", "Afterpay", "Atlassian",
               "Canva", "Treasury", "the Treasury", "Parliament", "the Senate", "the High Court",
               "Federal Court", "Supreme Court of Victoria", "NSW Police", "Victoria Police",
               "Australian Federal Police", "Department of Health", "Department of Education",
               "Bureau of Meteorology", "Australian Bureau of Statistics", "ABS", "ACCC", "AUSTRAC",
               "Fair Work Commission", "NDIS", "National Disability Insurance Agency", "NDIA",
               "Administrative Appeals Tribunal", "AAT", "Ombudsman", "Medicare", "Centrelink",
               "University of Sydney", "Monash University", "TAFE NSW", "Qantas", "Virgin Australia",
               "Allianz", "QBE", "IAG", "NRMA Insurance", "AAMI", "GIO", "Suncorp", "Youi", "RACV",
               "Westpac", "ANZ", "NAB", "Commonwealth Bank", "icare", "WorkSafe Victoria", "SafeWork NSW"]
STATUTES = ["Social Security Act 1991", "Privacy Act 1988", "Corporations Act 2001",
            "Income Tax Assessment Act 1997", "Fair Work Act 2009", "Family Law Act 1975",
            "Crimes Act 1900", "Residential Tenancies Act 2010", "Competition and Consumer Act 2010",
            "Migration Act 1958", "Superannuation Industry (Supervision) Act 1993",
            "Work Health and Safety Act 2011", "Disability Discrimination Act 1992",
            "National Disability Insurance Scheme Act 2013", "Workers Compensation Act 1987",
            "Motor Accidents Compensation Act 1999", "Insurance Contracts Act 1984",
            "Evidence Act 1995", "Civil Liability Act 2002", "Taxation Administration Act 1953",
            "A New Tax System (Goods and Services Tax) Act 1999", "Child Support (Assessment) Act 1989",
            "Health Records Act 2001", "Spam Act 2003", "Copyright Act 1968", "Road Safety Act 1986",
            "Social Security (Administration) Act 1999", "Paid Parental Leave Act 2010"]
DRUGS = ["paracetamol", "ibuprofen", "amoxicillin", "metformin", "atorvastatin", "sertraline",
         "warfarin", "apixaban", "rivaroxaban", "salbutamol", "prednisolone", "omeprazole",
         "pantoprazole", "perindopril", "amlodipine", "insulin glargine", "oxycodone", "tramadol",
         "gabapentin", "pregabalin", "venlafaxine", "escitalopram", "rosuvastatin", "furosemide",
         "ramipril", "candesartan", "methotrexate", "clopidogrel", "aspirin", "levothyroxine",
         "quetiapine", "diazepam", "codeine", "morphine", "cephalexin", "doxycycline", "fluoxetine",
         "mirtazapine", "allopurinol", "colchicine", "spironolactone", "bisoprolol", "metoprolol",
         "Panadol", "Nurofen", "Ventolin", "Lipitor", "Seretide", "Symbicort", "Ozempic", "Xarelto",
         "Eliquis", "Endone", "Lyrica", "Zoloft", "Lexapro", "Nexium", "Somac", "Coversyl", "Norvasc",
         "Crestor", "Plavix", "Keflex", "Augmentin", "Diabex", "Jardiance", "Trulicity", "Humira"]
CONDITIONS = ["hypertension", "type 2 diabetes mellitus", "atrial fibrillation", "COPD",
              "chronic obstructive pulmonary disease", "myocardial infarction", "osteoarthritis",
              "major depressive disorder", "generalised anxiety disorder", "asthma",
              "hypercholesterolaemia", "CKD stage 3", "Parkinson's disease", "Alzheimer's disease",
              "Crohn's disease", "Hodgkin lymphoma", "Down syndrome", "Bell's palsy", "Graves' disease",
              "Cushing's syndrome", "Hashimoto's thyroiditis", "Epstein-Barr virus",
              "Guillain-Barre syndrome", "Meniere's disease", "Raynaud's phenomenon",
              "Barrett's oesophagus", "Sjogren's syndrome", "Addison's disease", "Tourette syndrome",
              "lumbar disc prolapse", "rotator cuff tear", "carpal tunnel syndrome", "PTSD", "ADHD",
              "gastro-oesophageal reflux", "pneumonia", "cellulitis", "sepsis", "anaemia", "gout",
              "migraine", "epilepsy", "heart failure", "deep vein thrombosis", "pulmonary embolism"]
TESTS = ["MRI", "CT scan", "ECG", "echocardiogram", "FBC", "UEC", "LFTs", "HbA1c", "eGFR", "TSH",
         "CRP", "ESR", "INR", "chest X-ray", "ultrasound", "colonoscopy", "spirometry", "Holter monitor"]
# Words that are also names: as names and as words (the same word, labelled O).
NAME_WORDS = {
    "Summer": ["Summer school starts in February.", "The summer holidays are over.", "Summer rates apply."],
    "Grant": ["Grant funding closes on Friday.", "The grant was approved.", "Grant of probate was issued."],
    "Hope": ["Hope you are well.", "I hope this helps.", "Hope to hear from you soon."],
    "Bill": ["Bill payment due in 14 days.", "The bill is attached.", "Bill shock is common in winter."],
    "Rose": ["Rose 3% in June.", "Prices rose sharply.", "Rose garden maintenance is included."],
    "Grace": ["Grace period: 14 days.", "A grace period applies.", "Grace period ends on Monday."],
    "Joy": ["Joy of cooking classes resume in March.", "It was a joy to work with you."],
    "Dawn": ["Dawn service at 5:30 am.", "The dawn service was well attended."],
    "Mark": ["Mark the form as urgent.", "Please mark it received.", "Mark-to-market losses were small."],
    "Will": ["Will you be attending?", "Will and estate planning fees apply.", "We will call you."],
    "Frank": ["Frank and open discussion followed.", "It was a frank exchange."],
    "Hunter": ["Hunter Valley wines were served.", "Hunter region office closes at 4."],
    "Chase": ["Chase up the invoice please.", "We will chase the supplier."],
    "Penny": ["Penny auctions are banned.", "Every penny counts."],
    "Ruby": ["Ruby anniversary dinner on Saturday.", "The Ruby on Rails upgrade is done."],
    "Amber": ["Amber alert issued overnight.", "The light turned amber."],
    "Jack": ["Jack the car up before removing the wheel.", "The phone jack is broken."],
    "Ivy": ["Ivy covered the fence.", "Ivy League schools were mentioned."],
    "Autumn": ["Autumn session enrolments are open.", "In autumn the office closes early."],
    "April": ["April instalment is now due.", "In April the rate went up."],
    "June": ["June quarter figures are attached.", "In June we moved office."],
    "May": ["May I ask for an update?", "May 2026 statement enclosed.", "You may apply online."],
    "Sandy": ["Sandy soil drains quickly.", "The beach was sandy and wide."],
    "Holly": ["Holly bushes line the drive."],
    "Daisy": ["Daisy chain the monitors if you need to."],
    "Crystal": ["Crystal glasses were broken in transit."],
    "Sky": ["Sky News reported the result.", "The sky was clear."],
    "Ray": ["Ray of hope for renters.", "An X-ray was ordered."],
    "Art": ["Art supplies are reimbursed.", "The art of negotiation."],
    "Don": ["Don your safety gear before entry."],
    "Guy": ["Guy ropes must be secured."],
    "Glen": ["Glen Waverley office is closed."],
    "Heath": ["Heath Street is closed for works."],
    "Brook": ["Brook no delay in replying."],
    "Faith": ["Faith-based schools received funding.", "In good faith we paid."],
    "Young": ["Young drivers pay an excess.", "Young people are eligible."],
    "King": ["King tides expected this week.", "King's Birthday public holiday."],
    "Price": ["Price increases apply from July.", "The price is fixed."],
    "Page": ["Page 2 of 4", "See page 3."],
    "Bishop": ["Bishop of Parramatta visited the school."],
    "Little": ["Little has changed since then."],
    "Stone": ["Stone benchtops were extra.", "Kidney stone removal was booked."],
}
CLOSINGS = ["Kind regards", "Kind Regards", "Regards", "Best regards", "Warm regards", "Best wishes",
            "Many thanks", "Thanks", "Thank you", "Cheers", "Yours sincerely", "Yours faithfully",
            "Sincerely", "Thanks again", "All the best", "Talk soon", "Best", "Warmly"]
GREETINGS = ["Hi", "Hello", "Dear", "Good morning", "Good afternoon", "Hey", "Morning"]
ROLES = ["Claims Officer", "Case Manager", "Customer Service Officer", "Senior Associate",
         "Team Leader", "Practice Manager", "Registered Nurse", "Account Manager", "Director",
         "Policy Officer", "Paralegal", "HR Business Partner", "Payroll Officer", "Site Supervisor"]


def _bare(org):
    return org[4:] if org.startswith("the ") else org


def weekday(rng):
    w = rng.choice(WEEKDAYS)
    return w if rng.random() < 0.8 else w[:3]


def long_date(rng, lo=2018, hi=2027):
    y, m, d = rng.randint(lo, hi), rng.randint(1, 12), rng.randint(1, 28)
    return rng.choice([f"{d} {MONTHS[m - 1]} {y}", f"{weekday(rng)}, {d} {MONTHS[m - 1]} {y}",
                       f"{weekday(rng)} {d} {MONTHS[m - 1]}", f"{MONTHS[m - 1]} {y}",
                       f"{d} {MONTHS[m - 1]}", f"{MONTHS[m - 1]} {d}", f"{d:02d}/{m:02d}/{y}",
                       f"the {_ordinal(d)} of {MONTHS[m - 1]}", f"{_ordinal(d)} {MONTHS[m - 1]} {y}"])


def _ordinal(n):
    return f"{n}{'th' if 10 <= n % 100 <= 20 else {1: 'st', 2: 'nd', 3: 'rd'}.get(n % 10, 'th')}"


def legal_dob(rng):
    """A birth date in long legal form: 'the 5th day of February 1987'."""
    y, m, d = rng.randint(1935, 2006), rng.randint(1, 12), rng.randint(1, 28)
    return rng.choice([f"the {_ordinal(d)} day of {MONTHS[m - 1]} {y}", f"{_ordinal(d)} day of {MONTHS[m - 1]}, {y}",
                       f"{_ordinal(d)} {MONTHS[m - 1]} {y}", f"{MONTHS[m - 1]} {_ordinal(d)}, {y}",
                       f"{d} {MONTHS[m - 1]} {y}", date(rng)])


def amount(rng):
    v = rng.choice([rng.randint(5, 999), rng.randint(100, 5000), rng.randint(1000, 900000)])
    s = f"{v:,}" if rng.random() < 0.6 else f"{v:,}.{rng.randint(0, 99):02d}"
    per = rng.choice(["", "", " per week", " a week", " per fortnight", " per month", " a year",
                      " per annum", " per hour", " an hour", " p.w.", " pw", " p/h", " per day", " each"])
    return rng.choice([f"${s}{per}", f"${s}{per}", f"AUD {s}", f"{s} dollars", f"${v / 1e6:.1f} million",
                       f"${max(1, v // 1000)}k", f"{rng.randint(1, 99)}%", f"{rng.randint(1, 99)} per cent"])


def year(rng):
    return str(rng.randint(1950, 2027))


def name_form(rng, P):
    """A person's name in one of the forms the tagger used to miss: with
    particles, apostrophes, nicknames, an upper-case surname, initials."""
    g, f = rng.choice(P.given), rng.choice(P.family)
    r = rng.random()
    if r < 0.16:
        part = rng.choice(["van der", "van den", "van", "de la", "de", "del", "della", "di", "da", "dos",
                           "du", "le", "la", "von", "von der", "ten", "ter", "bin", "binti", "ibn",
                           "al", "el", "Van Der", "De La", "De", "Van", "Da", "Di", "Le", "La", "Mac", "St"])
        sep = "-" if part in ("al", "el") and rng.random() < 0.5 else " "
        return f"{g} {part}{sep}{f}" if rng.random() < 0.8 else f"{part[0].upper()}{part[1:]}{sep}{f}"
    if r < 0.26:
        ap = rng.choice(["Tu'ipulotu", "O'Brien", "O'Neill", "D'Angelo", "D'Souza", "Fa'alogo", "Ma'afu",
                         "N'Diaye", "Ka'ahanui", "Tau'alupe", "O'" + f, "D'" + f, f[:2] + "'" + f[2:].lower()])
        return f"{g} {ap}"
    if r < 0.38:
        nick = rng.choice(P.given)[:rng.randint(3, 5)]
        q = rng.choice([("(", ")"), ('"', '"'), ("'", "'"), ("\u201c", "\u201d")])
        return f"{g} {q[0]}{nick}{q[1]} {f}"
    if r < 0.52:
        mid = f" {rng.choice(P.given)}" if rng.random() < 0.5 else ""
        return f"{g}{mid} {f.upper()}"
    if r < 0.7:
        i1, i2 = rng.choice(P.given)[0], rng.choice(P.given)[0]
        return rng.choice([f"{i1}. {f}", f"{i1}.{i2}. {f}", f"{i1} {i2} {f}", f"{i1}{i2} {f}",
                           f"{i1}. {i2}. {f}", f"{f}, {i1}.", f"{f.upper()} {i1}{i2}"])
    if r < 0.8:
        return f"{g} {f}-{rng.choice(P.family)}"
    if r < 0.9:
        return f"{g} {rng.choice(P.given)} {f}"
    return f"{g} {f}"


def any_name(rng, P):
    return name_form(rng, P) if rng.random() < 0.45 else person(rng, P, "full")


def _given_of(name):
    w = name.replace(",", "").split()
    return w[0] if w and len(w[0]) > 2 and "." not in w[0] else None


def _family_of(name):
    w = name.replace(",", "").split()
    return w[-1] if len(w) > 1 and "." not in w[-1] else None


def _sentences(d, pieces):
    """pieces: strings (outside) and (text, bucket) pairs."""
    for p in pieces:
        if isinstance(p, tuple):
            d.e(*p)
        else:
            d.t(p)
    return d


def _filler(rng, P):
    """Ordinary sentences: function words and pronouns at sentence starts,
    weekdays, months, amounts, years, places and public bodies."""
    place = rng.choice(CITIES + COUNTRIES + STATES)
    org = rng.choice(PUBLIC_MORE + PUBLIC_ORGS)
    return rng.choice([
        f"It was {rng.choice(['agreed', 'noted', 'confirmed', 'raised'])} on {weekday(rng)} that the matter would be reviewed in {rng.choice(MONTHS)}.",
        f"He said the payment of {amount(rng)} would be made by {weekday(rng)}.",
        f"She said it had been a difficult year for the family.",
        f"You can find more information on our website or call us on {weekday(rng)}.",
        f"We were unable to reach you by phone on {weekday(rng)} {rng.randint(1, 28)} {rng.choice(MONTHS)}.",
        f"They moved to {place} in {year(rng)} and have lived there since.",
        f"In {rng.choice(MONTHS)} {year(rng)} the {_bare(org)} released its annual report.",
        f"Did you receive the letter we sent on {long_date(rng)}?",
        f"Let us know if anything has changed since {rng.choice(MONTHS)}.",
        f"Of the {rng.randint(3, 900)} claims received, {rng.randint(1, 99)}% were approved within {rng.randint(2, 30)} days.",
        f"If you are unsure, please ask. We are here to help.",
        f"As discussed, the rate is {amount(rng)} and the excess is {amount(rng)}.",
        f"Our office in {rng.choice(CITIES)} is open Monday to Friday, 9 am to 5 pm.",
        f"This is not a bill. Please keep it for your records.",
        f"Your {rng.choice(['premium', 'payment', 'rent', 'benefit'])} of {amount(rng)} is due on {long_date(rng)}.",
        f"There is nothing further you need to do at this stage.",
        f"It is important that you read this letter carefully.",
        f"He was in {place} from {rng.choice(MONTHS)} to {rng.choice(MONTHS)} {year(rng)}.",
        f"According to the {_bare(org)}, demand rose in the {rng.choice(['March', 'June', 'September', 'December'])} quarter.",
        f"These figures were published by the {_bare(org)} on {weekday(rng)}.",
        f"Under section {rng.randint(1, 300)} of the {rng.choice(STATUTES)}, you may ask for a review.",
        f"Is there anything else we can help with?",
        f"We look forward to hearing from you.",
        f"Please do not hesitate to contact us.",
        f"Any questions, let me know.",
        f"Our records show the policy started in {year(rng)}.",
        f"When you call, please quote your reference number.",
        f"Can you send it through by {weekday(rng)}?",
        "You must not use the Services for any unlawful purpose.",
        "Nothing in this Agreement limits your rights under the Australian Consumer Law.",
        "Each Party must keep the other Party's Confidential Information confidential.",
        "This Agreement is governed by the laws of " + rng.choice(STATES) + ".",
        "Subject to clause " + str(rng.randint(1, 30)) + ", the Provider may change the Fees at any time.",
        "We may collect, use and disclose your personal information as set out in our Privacy Policy.",
        "Where the Customer is more than one person, each is jointly and severally liable.",
        "Terms defined in the Schedule have the same meaning in these Terms.",
        "Please read the Product Disclosure Statement before deciding.",
        "To the extent permitted by law, all warranties are excluded.",
        f"All of us at the {rng.choice(['office', 'branch', 'clinic', 'team'])} wish you well.",
    ])


def letter_prose(d):
    """An insurer's, agency's or firm's letter in ordinary prose."""
    rng, P = d.rng, d.P
    sender = rng.choice(PUBLIC_MORE) if rng.random() < 0.6 else None
    if sender:
        d.t(sender).nl()
    else:
        d.e(org_private(rng, P), "ORG_PRIVATE").nl()
    if rng.random() < 0.5:
        d.e(f"{rng.choice(['GPO Box', 'PO Box', 'Locked Bag'])} {rng.randint(1, 9999)}", "ADDRESS").t(" ").e(locality(rng, P), "ADDRESS").nl()
    d.nl().t(long_date(rng)).nl().nl()
    cust = any_name(rng, P)
    title = rng.choice(TITLES) + " " if rng.random() < 0.5 else ""
    d.t(title).e(cust, "PERSON").nl()
    if rng.random() < 0.7:
        d.addr(address_parts(rng, P), one_line=False).nl()
    d.nl()
    k = rng.choice(["Claim number", "Policy number", "Our reference", "Customer reference", "Your ref"])
    d.t(f"{k}: ").e(other_id(rng)[1], "OTHER").nl()
    if rng.random() < 0.3:
        d.t("Vehicle registration: ").e(_rego(rng), "OTHER").nl()
    d.nl()
    fam = _family_of(cust)
    d.t(rng.choice(GREETINGS[:3]) + " ")
    if title and fam:
        d.t(title).e(fam, "PERSON")
    else:
        d.e(_given_of(cust) or cust, "PERSON")
    d.t(",").nl().nl()
    opener = rng.choice([
        f"Thank you for your call on {weekday(rng)}",
        f"Thank you for your call on {weekday(rng)} {rng.randint(1, 28)} {rng.choice(MONTHS)}",
        f"Thank you for your email of {long_date(rng)}",
        f"Thank you for speaking with us on {long_date(rng)}",
        f"We refer to your claim lodged on {long_date(rng)}",
        f"We write to confirm our conversation on {weekday(rng)}",
        f"Further to our letter dated {long_date(rng)}",
    ])
    d.t(opener + ". ")
    for _ in range(rng.randint(2, 5)):
        r = rng.random()
        if r < 0.15:
            d.t(f"Your benefit of {amount(rng)} will be paid into your account ").e(f"{digits(rng, 3)}-{digits(rng, 3)}", "FIN_ACCT").t(" ").e(digits(rng, 8), "FIN_ACCT").t(". ")
        elif r < 0.27:
            who = any_name(rng, P)
            d.t("Your case manager, ").e(who, "PERSON").t(", will contact you on ").e(phone(rng), "PHONE").t(". ")
            if rng.random() < 0.5 and _given_of(who):
                d.t("Please give ").e(_given_of(who), "PERSON").t(rng.choice([" or me a call", " a call", " a ring"]) + f" if you have questions. ")
        elif r < 0.22:
            _id_sentence(d)
        elif r < 0.35:
            d.t("Our records show your date of birth as ").e(rng.choice([date(rng), legal_dob(rng)]), "DOB").t(". ")
        elif r < 0.45:
            d.t(f"The vehicle, registration ").e(_rego(rng), "OTHER").t(f", was assessed at {amount(rng)}. ")
        elif r < 0.55:
            d.t(f"You told us that you live at ").addr(address_parts(rng, P), one_line=True).t(" with your partner. ")
        else:
            d.t(_filler(rng, P) + " ")
    d.nl().nl()
    d.t(rng.choice(["Kind regards", "Yours sincerely", "Regards", "Yours faithfully", "Best wishes"]) + ("," if rng.random() < 0.4 else "")).nl()
    if rng.random() < 0.5:
        # Signed by the body itself: the line after the closing is no name.
        d.t(rng.choice([rng.choice(PUBLIC_MORE + PUBLIC_ORGS), "The Claims Team", "Customer Service",
                        "Client Services Team", f"{rng.choice(PUBLIC_ORGS)} Customer Care"])).nl()
        return
    d.nl().e(any_name(rng, P), "PERSON").nl().t(rng.choice(ROLES)).nl()
    if rng.random() < 0.5:
        d.t(rng.choice(PUBLIC_MORE)).nl()


def _rego(rng):
    L = "ABCDEFGHJKLMNPRSTUVWXYZ"
    c = lambda n: "".join(rng.choice(L) for _ in range(n))
    return rng.choice([f"{c(3)}{digits(rng, 3)}", f"{c(3)} {digits(rng, 3)}", f"{c(3)}-{digits(rng, 3)}",
                       f"{digits(rng, 1)}{c(3)}{digits(rng, 3)}", f"{c(2)}{digits(rng, 2)}{c(2)}",
                       f"{digits(rng, 3)}{c(3)}", f"{c(2)}-{digits(rng, 2)}-{c(2)}", f"{digits(rng, 1)}{c(2)}{digits(rng, 1)}{c(2)}"])


_ID_ABBR = {"TFN": ["Tax file number", "Tax File Number", "tax file number"],
            "ABN": ["Australian Business Number"], "CRN": ["Customer Reference Number", "Centrelink reference number"],
            "MCN": ["Medicare card number"], "IRN": ["Individual reference number"],
            "DL": ["Driver licence", "Driver's licence number"], "USI": ["Unique Student Identifier"],
            "HIN": ["Holder Identification Number"], "SRN": ["Security Reference Number"],
            "BSB": ["Bank State Branch"], "ACN": ["Australian Company Number"], "NDIS": ["NDIS participant number"],
            "IHI": ["Individual Healthcare Identifier"], "PPN": ["Passport number"]}


def _id_value(rng):
    """(label, value, bucket) of an identifier, with labels as forms and
    letters write them, an abbreviation in brackets among them."""
    r = rng.random()
    if r < 0.5:
        k, v = gov_id(rng)
        b = "GOV_ID"
        abbr = {"TFN": "TFN", "Medicare": "MCN", "Licence": "DL", "Passport": "PPN", "ABN": "ABN",
                "Centrelink CRN": "CRN", "SSN": "SSN"}[k]
    elif r < 0.85:
        k, v = fin_acct(rng)
        b = "FIN_ACCT"
        abbr = {"HIN": "HIN", "SRN": "SRN", "CRN": "CRN", "BSB": "BSB"}.get(k, k.split("/")[0])
        if rng.random() < 0.2:
            v = rng.choice(["*****", "****", "xxxx", "XXXXX", "ending "]) + digits(rng, rng.choice([3, 4]))
    else:
        k, v = other_id(rng)
        b = "OTHER"
        abbr = k
    long = rng.choice(_ID_ABBR.get(abbr, [k]))
    label = rng.choice([f"{long} ({abbr})", f"{long}", f"{abbr}", f"{long} ({abbr}) number", f"Your {long.lower()}",
                        f"{abbr} no.", f"{abbr} number"])
    return label, v, b


def _id_sentence(d):
    rng = d.rng
    label, v, b = _id_value(rng)
    label = label[5:] if label.startswith("Your ") else label
    form = rng.random()
    if form < 0.4:
        d.t(f"Your {label} is ").e(v, b).t(". ")
    elif form < 0.7:
        d.t(f"Please quote {label} ").e(v, b).t(" when you contact us. ")
    else:
        d.t(f"We have updated the {label} on your record to ").e(v, b).t(f" from {long_date(rng)}. ")


def news(d):
    rng, P = d.rng, d.P
    city = rng.choice(CITIES)
    d.t(rng.choice([f"{rng.choice(PUBLIC_MORE)} to cut {rng.randint(100, 3000)} jobs",
                    f"{rng.choice(COUNTRIES).replace('the ', '').title()} and {rng.choice(COUNTRIES).replace('the ', '').title()} sign trade deal",
                    f"Interest rates on hold in {rng.choice(MONTHS)}", f"Floods hit {rng.choice(CITIES)}",
                    f"{rng.choice(STATUTES)} to be reviewed"])).nl()
    if rng.random() < 0.5:
        d.t("By ").e(any_name(rng, P), "PERSON").nl()
    d.t(f"{weekday(rng)} {long_date(rng)}").nl().nl()
    d.t(f"{city.upper()}, {rng.randint(1, 28)} {rng.choice(MONTHS)} ({rng.choice(['Reuters', 'AAP', 'AFP', 'AP'])}) - ")
    for _ in range(rng.randint(4, 9)):
        r = rng.random()
        if r < 0.2:
            who = any_name(rng, P)
            role = rng.choice(["Prime Minister", "Treasurer", "the minister", "a spokesperson for the " + rng.choice(PUBLIC_MORE),
                               "chief executive", "Senator", "Dr", "Professor", "resident", "local mayor"])
            q = rng.choice(["We are working closely with the community", "It is too early to say",
                            "This is a good outcome for families", "We will not comment on individual cases"])
            if rng.random() < 0.5:
                d.t(f"\"{q},\" said {role} ").e(who, "PERSON").t(". ")
            else:
                d.t(f"{role[0].upper()}{role[1:]} ").e(who, "PERSON").t(f" told {rng.choice(['reporters', 'Parliament', 'the ABC', 'a press conference'])} on {weekday(rng)} that {q.lower()}. ")
            fam = _family_of(who)
            if fam and rng.random() < 0.7:
                d.e(fam, "PERSON").t(rng.choice([" said the figures would be released in " + rng.choice(MONTHS) + ". ",
                                                   " declined to comment further. ", f" added that {amount(rng)} had been set aside. "]))
        elif r < 0.35:
            d.t(f"The {_bare(rng.choice(PUBLIC_MORE))} said on {weekday(rng)} that {rng.choice(COUNTRIES)} would contribute {amount(rng)} to the {_bare(rng.choice(PUBLIC_MORE))}. ")
        elif r < 0.5:
            d.t(f"Shares in {rng.choice(PUBLIC_MORE)} fell {rng.randint(1, 15)}.{rng.randint(0, 9)} per cent in {rng.choice(CITIES)} trading, while {rng.choice(PUBLIC_MORE)} rose {rng.randint(1, 9)}%. ")
        elif r < 0.6:
            d.t(f"The changes to the {rng.choice(STATUTES)} take effect on 1 {rng.choice(MONTHS)} {year(rng)}. ")
        elif r < 0.7:
            d.t(f"Flights between {rng.choice(CITIES)} and {rng.choice(CITIES)} resumed on {weekday(rng)} after {rng.randint(2, 40)} hours. ")
        elif r < 0.8:
            d.t(f"More than {rng.randint(2, 90)},000 people in {rng.choice(STATES)} were without power in {rng.choice(MONTHS)}, according to {rng.choice(PUBLIC_MORE)}. ")
        else:
            d.t(_filler(rng, P) + " ")
        if rng.random() < 0.3:
            d.nl().nl()
    d.nl()


def _email_header(d, who, to, rng, P, outlook):
    if outlook:
        d.t("From: ").e(who, "PERSON").t(" <").e(email(rng, P), "EMAIL").t(">").nl() if rng.random() < 0.7 else d.t("From: ").e(email(rng, P), "EMAIL").nl()
        d.t(f"Sent: {long_date(rng) if rng.random() < 0.3 else weekday(rng) + ', ' + str(rng.randint(1, 28)) + ' ' + rng.choice(MONTHS) + ' ' + year(rng)} {rng.randint(1, 12)}:{rng.randint(10, 59)} {rng.choice(['AM', 'PM', 'a.m.', 'p.m.'])}").nl()
        d.t("To: ").e(to, "PERSON").t(" <").e(email(rng, P), "EMAIL").t(">").nl()
        if rng.random() < 0.4:
            d.t("Cc: ").e(any_name(rng, P), "PERSON").t("; ").e(email(rng, P), "EMAIL").nl()
    else:
        d.t(f"On {weekday(rng)[:3]}, {rng.randint(1, 28)} {rng.choice(MONTHS)[:3]} {year(rng)} at {rng.randint(1, 12)}:{rng.randint(10, 59)}, ").e(who, "PERSON").t(" <").e(email(rng, P), "EMAIL").t("> wrote:").nl()


def email_real(d):
    """An e-mail thread with Outlook and mail-client headers, quoted replies,
    greetings with a lone given name, signatures."""
    rng, P = d.rng, d.P
    people = [any_name(rng, P) for _ in range(rng.randint(2, 3))]
    subj = rng.choice(["Claim update", "Your enquiry", "Invoice", "Meeting on " + weekday(rng),
                       "Results", "Documents for review", "Leave request", "Follow up", "Quote",
                       "Quarterly report " + rng.choice(MONTHS), "Policy renewal", "Thanks!"])
    d.t(f"Subject: {rng.choice(['RE: ', 'Re: ', 'FW: ', 'Fwd: ', 'RE: FW: ', 'RE: RE: ', ''])}{subj}").nl()
    outlook = rng.random() < 0.6
    quote = "" if outlook else "> "
    for k in range(rng.randint(1, 3)):
        a, b = rng.sample(people, 2)
        if k:
            d.nl()
            if outlook:
                d.t(rng.choice(["-----Original Message-----", "________________________________",
                                "---------- Forwarded message ---------", "From the desk of the team:"])).nl()
        _email_header(d, a, b, rng, P, outlook)
        if outlook and k:
            d.t(f"Subject: {rng.choice(['RE: ', 'FW: ', ''])}{subj}").nl()
        d.nl()
        q = quote * k
        bg = _given_of(b) or b
        d.t(q + rng.choice(GREETINGS) + " ").e(bg, "PERSON").t(rng.choice([",", "", "!"])).nl().nl().t(q)
        for _ in range(rng.randint(1, 4)):
            r = rng.random()
            if r < 0.2:
                other = any_name(rng, P)
                og = _given_of(other) or other
                d.t(rng.choice(["Thanks ", "Thank you ", "Cheers "])).e(og, "PERSON").t(rng.choice([" for sending that through. ", ", that's great. ", " for your help today. "]))
            elif r < 0.32:
                d.t("Please give ").e(_given_of(rng.choice(people)) or "Ed", "PERSON").t(" or me a call on ").e(phone(rng), "PHONE").t(". ")
            elif r < 0.42:
                d.t("I've copied in ").e(any_name(rng, P), "PERSON").t(" from ").e(org_private(rng, P), "ORG_PRIVATE").t(". ")
            elif r < 0.5:
                d.t(f"As per {rng.choice(['my', 'our'])} chat with ").e(_given_of(rng.choice(people)) or "Ed", "PERSON").t(f" on {weekday(rng)}, the figure is {amount(rng)}. ")
            elif r < 0.53:
                _id_sentence(d)
            elif r < 0.56:
                d.t("The login for the portal is ").e(digital(rng, P)[1] if rng.random() < 0.3 else rng.choice(P.given).lower() + str(rng.randint(1, 99)), "DIGITAL").t(". ")
            else:
                d.t(_filler(rng, P) + " ")
            if rng.random() < 0.3:
                d.nl().t(q)
        d.nl().nl().t(q + rng.choice(CLOSINGS) + rng.choice(["", ",", "!"])).nl().t(q)
        if rng.random() < 0.25:
            d.t(rng.choice(PUBLIC_MORE + PUBLIC_ORGS) + rng.choice(["", " Customer Care", " Support Team"])).nl()
            continue
        d.e(_given_of(a) if rng.random() < 0.5 and _given_of(a) else a, "PERSON").nl()
        if rng.random() < 0.6:
            d.t(q + rng.choice(ROLES)).t(" | ").t(rng.choice(PUBLIC_MORE) if rng.random() < 0.5 else "").nl() if rng.random() < 0.5 else d.t(q + rng.choice(ROLES)).nl()
            d.t(q + rng.choice(["T ", "P ", "M ", "Ph: ", "Mobile: "])).e(phone(rng), "PHONE").nl()
        if rng.random() < 0.3:
            d.t(q + "Sent from my iPhone").nl()
        if rng.random() < 0.3:
            d.t(q + "This email and any attachments are confidential. If you are not the intended recipient, please delete it.").nl()


def form_real(d):
    """A form with section headings, labels, tick boxes and results tables."""
    rng, P = d.rng, d.P
    d.t(rng.choice(PUBLIC_MORE).upper() if rng.random() < 0.5 else rng.choice(PUBLIC_MORE)).nl()
    d.t(rng.choice(["CLAIM FORM", "Application for payment", "Change of details", "Incident report",
                    "Proposal form", "Statutory declaration", "Enrolment form", "Patient registration"])).nl().nl()
    sec = iter("ABCDEFG")
    d.t(f"SECTION {next(sec)} - {rng.choice(['POLICYHOLDER', 'APPLICANT', 'CLAIMANT', 'PATIENT', 'EMPLOYEE'])} DETAILS").nl()
    g, f = rng.choice(P.given), rng.choice(P.family)
    if rng.random() < 0.3:
        f = name_form(rng, P).split()[-1]
    d.kv(rng.choice(["Surname", "Family name", "Last name"]), [(f.upper() if rng.random() < 0.4 else f, "PERSON")])
    d.kv(rng.choice(["Given name(s)", "First name", "Given names"]), [(g, "PERSON")])
    if rng.random() < 0.3:
        d.kv("Preferred name", [(rng.choice(P.given)[:4], "PERSON")])
    d.kv(rng.choice(["Date of birth", "DOB", "Birth date"]), date(rng), "DOB")
    d.kv("Sex", rng.choice(["M", "F", "X", "Male", "Female"]))
    d.kv(rng.choice(["Residential address", "Address", "Street address"]), [(" ".join(address_parts(rng, P)), "ADDRESS")])
    d.kv("Country of birth", rng.choice(COUNTRIES).replace("the ", ""))
    d.kv("Mobile", phone(rng), "PHONE")
    d.kv("Email", email(rng, P), "EMAIL")
    d.t("Are you an Australian resident?  [X] Yes  [ ] No").nl().nl()
    if rng.random() < 0.7:
        d.t(f"SECTION {next(sec)} - {rng.choice(['IDENTIFICATION', 'IDENTITY DOCUMENTS', 'PAYMENT DETAILS', 'BANK DETAILS'])}").nl()
        for _ in range(rng.randint(1, 4)):
            label, v, b = _id_value(rng)
            d.kv(label, v, b)
        d.nl()
    d.t(f"SECTION {next(sec)} - {rng.choice(['INCIDENT', 'CLAIM', 'EMPLOYMENT', 'VEHICLE', 'MEDICAL'])} DETAILS").nl()
    d.kv("Date of incident", long_date(rng))
    d.kv("Place", f"{rng.choice(CITIES)}, {rng.choice(STATES)}")
    d.kv("Vehicle registration", _rego(rng), "OTHER")
    d.kv("Make / model", rng.choice(["Toyota Corolla", "Mazda CX-5", "Hyundai i30", "Ford Ranger", "Kia Sportage"]))
    d.kv("Weekly earnings", amount(rng))
    d.kv("Employer", [(org_private(rng, P), "ORG_PRIVATE")]) if rng.random() < 0.6 else d.kv("Employer", rng.choice(PUBLIC_MORE))
    d.kv("Treating doctor", [("Dr ", None), (any_name(rng, P), "PERSON")])
    d.kv("Condition", rng.choice(CONDITIONS))
    d.nl().t("Results").nl()
    rows = [[_segs(rng.choice(TESTS)), _segs(f"{rng.uniform(0.1, 200):.1f}"), _segs(rng.choice(["Normal", "High", "Low", "N/A"])), _segs(long_date(rng))] for _ in range(rng.randint(2, 5))]
    d.table(["Test", "Result", "Flag", "Date"], rows)
    d.nl().t(f"SECTION {next(sec)} - DECLARATION").nl()
    d.t("I declare that the information given is true and correct.").nl()
    d.t("Signature: ______________   Name: ").e(person(rng, P, "full"), "PERSON").t(f"   Date: {plain_date(rng)}").nl()
    d.t("OFFICE USE ONLY   Received: ").t(plain_date(rng)).t("   Officer: ").e(person(rng, P, "initial"), "PERSON").nl()


def _ua(rng):
    return rng.choice([
        f"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/{rng.randint(90, 130)}.0.{rng.randint(1000, 6999)}.{rng.randint(10, 200)} Safari/537.36",
        f"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.{rng.randint(0, 5)} Safari/605.1.15",
        f"Mozilla/5.0 (X11; Linux x86_64; rv:{rng.randint(100, 130)}.0) Gecko/20100101 Firefox/{rng.randint(100, 130)}.0",
        f"Mozilla/5.0 (iPhone; CPU iPhone OS 17_{rng.randint(0, 5)} like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148",
        f"curl/8.{rng.randint(0, 9)}.{rng.randint(0, 9)}", f"python-requests/2.{rng.randint(20, 32)}.0",
        "Googlebot/2.1 (+http://www.google.com/bot.html)", f"okhttp/4.{rng.randint(1, 12)}.0"])


def _hex(rng, n):
    return "".join(rng.choice("0123456789abcdef") for _ in range(n))


def _uname(rng, P):
    g, f = rng.choice(P.given).lower(), rng.choice(P.family).lower().replace("'", "").replace(" ", "")
    return rng.choice([g, f"{g[0]}{f}", f"{g}.{f}", f"{g}_{f}", f"{g}{rng.randint(1, 99)}", f"{f}{g[0]}", f"{g[:1]}{f[:7]}"])


def server_log(d):
    """Server, system and commit logs: ports, hashes, process ids, user agents
    and paths stay; user names and client addresses are personal."""
    rng, P = d.rng, d.P
    kind = rng.choice(["access", "syslog", "app", "git", "git"])
    host = rng.choice(["web01", "app-prod-2", "db1", "ip-10-0-3-17", "build-agent", "mail"])
    for _ in range(rng.randint(4, 12)):
        mon, day, hh = rng.choice(MONTHS)[:3], rng.randint(1, 28), f"{rng.randint(0, 23):02d}:{rng.randint(0, 59):02d}:{rng.randint(0, 59):02d}"
        ip = ".".join(str(rng.randint(1, 254)) for _ in range(4))
        u = _uname(rng, P)
        if kind == "access":
            user = rng.random() < 0.5
            d.e(ip, "DIGITAL").t(" - ")
            d.e(u, "DIGITAL") if user else d.t("-")
            d.t(f" [{day:02d}/{mon}/{year(rng)}:{hh} +1000] \"{rng.choice(['GET', 'POST', 'PUT'])} /{rng.choice(['api/v1/orders', 'login', 'static/app.js', 'health', 'api/v2/users/' + str(rng.randint(1, 99999))])} HTTP/1.1\" {rng.choice([200, 200, 301, 304, 401, 404, 500])} {rng.randint(0, 99999)} \"-\" \"{_ua(rng)}\"").nl()
        elif kind == "syslog":
            r = rng.random()
            d.t(f"{mon} {day:2d} {hh} {host} ")
            if r < 0.4:
                d.t(f"sshd[{rng.randint(100, 65000)}]: {rng.choice(['Accepted publickey', 'Accepted password', 'Failed password'])} for ").e(u, "DIGITAL").t(" from ").e(ip, "DIGITAL").t(f" port {rng.randint(1024, 65535)} ssh2").nl()
            elif r < 0.6:
                d.t(f"sudo[{rng.randint(100, 65000)}]: ").e(u, "DIGITAL").t(f" : TTY=pts/{rng.randint(0, 9)} ; PWD=/home/").e(u, "DIGITAL").t(f" ; USER=root ; COMMAND=/usr/bin/systemctl restart nginx").nl()
            elif r < 0.75:
                d.t(f"CRON[{rng.randint(100, 65000)}]: (").e(u, "DIGITAL").t(f") CMD (/usr/local/bin/backup.sh --port {rng.choice([22, 443, 5432, 8080, 3306, 6379])})").nl()
            else:
                d.t(f"kernel: [{rng.randint(1, 99999)}.{digits(rng, 6)}] eth0: link up, {rng.choice([100, 1000, 10000])} Mbps, full duplex; pid {rng.randint(100, 65000)} listening on 0.0.0.0:{rng.randint(1024, 65535)}").nl()
        elif kind == "app":
            lvl = rng.choice(["INFO", "WARN", "ERROR", "DEBUG"])
            d.t(f"{year(rng)}-{rng.randint(1, 12):02d}-{day:02d}T{hh}.{digits(rng, 3)}Z {lvl} [{rng.choice(['worker-3', 'main', 'http-nio-8080-exec-4', 'scheduler'])}] ")
            r = rng.random()
            if r < 0.4:
                d.t("user=").e(u, "DIGITAL").t(f" action={rng.choice(['login', 'logout', 'export', 'update_profile'])} ip=").e(ip, "DIGITAL").t(f" request_id={_hex(rng, 8)}-{_hex(rng, 4)} latency={rng.randint(1, 900)}ms").nl()
            elif r < 0.55:
                d.t("Login failed for user '").e(u, "DIGITAL").t(f"' (attempt {rng.randint(1, 5)} of 5)").nl()
            else:
                d.t(rng.choice([f"Connected to postgres://db1:{rng.choice([5432, 6432])}/orders pool={rng.randint(2, 50)}",
                                f"GC pause {rng.randint(1, 400)}ms heap={rng.randint(100, 4000)}MB",
                                f"Cache miss key=session:{_hex(rng, 16)} ttl={rng.randint(60, 86400)}",
                                f"Listening on port {rng.randint(1024, 65535)} (pid {rng.randint(100, 65000)})",
                                f"Retrying job {_hex(rng, 12)} in {rng.randint(1, 60)}s (status {rng.choice([429, 502, 503])})",
                                f"User-Agent: {_ua(rng)}"])).nl()
        else:
            name = person(rng, P, "full") if rng.random() < 0.7 else name_form(rng, P)
            d.t(f"commit {_hex(rng, 40)}").nl()
            if rng.random() < 0.2:
                d.t(f"Merge: {_hex(rng, 7)} {_hex(rng, 7)}").nl()
            d.t("Author: ").e(name, "PERSON").t(" <").e(email(rng, P) if rng.random() < 0.6 else u + "@users.noreply.github.com", "EMAIL").t(">").nl()
            d.t(f"Date:   {weekday(rng)[:3]} {mon} {day} {hh} {year(rng)} +{rng.choice(['1000', '1100', '0000', '0530'])}").nl().nl()
            d.t("    " + rng.choice([f"Fix off-by-one in pagination (#{rng.randint(10, 9999)})", "Bump version to " + f"{rng.randint(0, 9)}.{rng.randint(0, 30)}.{rng.randint(0, 9)}",
                                     f"Revert \"Use port {rng.randint(1024, 65535)} for the dev server\"", f"Merge branch 'main' into feature/{_hex(rng, 6)}",
                                     "Update README", "Add retry on 503", f"Closes #{rng.randint(10, 999)}"])).nl()
            if rng.random() < 0.3:
                d.nl().t("    Reviewed-by: ").e(person(rng, P, "full"), "PERSON").t(" <").e(email(rng, P), "EMAIL").t(">").nl()
            if rng.random() < 0.3:
                d.t(f"    ({_hex(rng, 7)} pushed by ").e(u, "DIGITAL").t(")").nl()
            d.nl()


def clinical(d):
    """A discharge summary or referral: drugs, conditions, eponyms and tests
    stay; the patient, the doctors and the identifiers go."""
    rng, P = d.rng, d.P
    d.t(rng.choice(["DISCHARGE SUMMARY", "Referral", "Specialist report", "Clinical notes"])).nl()
    d.t(rng.choice(["Royal Prince Alfred Hospital", "St Vincent's Hospital", "Austin Health", "Monash Health",
                    "Princess Alexandra Hospital", "Fiona Stanley Hospital", "Flinders Medical Centre"])).nl().nl()
    pt = any_name(rng, P)
    d.kv("Patient", [(pt, "PERSON")])
    d.kv("DOB", date(rng), "DOB")
    d.kv("MRN", digits(rng, 7), "OTHER")
    if rng.random() < 0.5:
        d.kv("Medicare", f"{digits(rng, 4)} {digits(rng, 5)} {digits(rng, 1)}", "GOV_ID")
    d.kv("Admitted", f"{weekday(rng)} {long_date(rng)}")
    d.kv("Consultant", [("Dr ", None), (any_name(rng, P), "PERSON")])
    d.nl().t("Diagnosis").nl()
    for c in rng.sample(CONDITIONS, rng.randint(1, 4)):
        d.t(f"- {c[0].upper()}{c[1:]}").nl()
    d.nl().t("History").nl()
    fam = _family_of(pt) or pt
    who = rng.choice(["Mr", "Mrs", "Ms"])
    d.t(f"{who} ").e(fam, "PERSON").t(f" is a {rng.randint(18, 95)}-year-old {rng.choice(['retired teacher', 'truck driver', 'nurse', 'student'])} with {rng.choice(CONDITIONS)} who presented on {weekday(rng)} with {rng.choice(['chest pain', 'shortness of breath', 'a fall', 'fever'])}. ")
    d.t(f"He was started on {rng.choice(DRUGS)} {rng.choice([5, 10, 20, 40, 500])} mg {rng.choice(['daily', 'bd', 'tds', 'nocte', 'PRN'])}. ")
    d.t(f"{rng.choice(TESTS)} showed {rng.choice(['no acute change', 'mild degenerative change', 'a small effusion'])}. ")
    if rng.random() < 0.5:
        d.t("Her daughter ").e(rng.choice(P.given), "PERSON").t(" is the contact on ").e(phone(rng), "PHONE").t(". ")
    d.nl().nl().t("Medications on discharge").nl()
    rows = [[_segs(rng.choice(DRUGS).capitalize()), _segs(f"{rng.choice([2.5, 5, 10, 20, 40, 100, 500])} mg"), _segs(rng.choice(["Mane", "Nocte", "BD", "TDS", "Daily", "PRN"])), _segs(rng.choice(["New", "Unchanged", "Ceased", "Dose increased"]))] for _ in range(rng.randint(2, 6))]
    d.table(["Medication", "Dose", "Frequency", "Status"], rows)
    d.nl().t(f"Follow up with GP in {rng.randint(1, 6)} weeks. Review in {rng.choice(MONTHS)}.").nl()
    d.t(rng.choice(CLOSINGS)).nl().t("Dr ").e(name_form(rng, P) if rng.random() < 0.5 else person(rng, P, "initial"), "PERSON").nl().t(rng.choice(["Registrar", "Resident Medical Officer", "Consultant Physician"])).nl()


def legal_real(d):
    """Affidavits and decisions: statutes, sections and courts stay; birth
    dates in long form and house numbers of addresses go."""
    rng, P = d.rng, d.P
    who = any_name(rng, P)
    if rng.random() < 0.5:
        d.t(rng.choice(["AFFIDAVIT", "STATUTORY DECLARATION", "Statutory Declaration"])).nl()
        d.t(rng.choice(["Oaths Act 1900", "Statutory Declarations Act 1959", "Evidence Act 1995"])).nl().nl()
        d.t("I, ").e(who.upper() if rng.random() < 0.2 else who, "PERSON").t(", of ").addr(address_parts(rng, P), one_line=True)
        d.t(f", {rng.choice(['retired', 'nurse', 'self-employed', 'student', 'labourer'])}, ")
        d.t(rng.choice(["make oath and say as follows:", "do solemnly and sincerely declare that:"])).nl()
        d.t("1. I was born on ").e(legal_dob(rng), "DOB").t(f" in {rng.choice(CITIES)}, {rng.choice(COUNTRIES)}.").nl()
        d.t(f"2. On {weekday(rng)} {long_date(rng)} I attended the offices of the {rng.choice(PUBLIC_MORE)} in {rng.choice(CITIES[:8])}.").nl()
        g = _given_of(who)
        d.t("3. My former partner, ").e(any_name(rng, P), "PERSON").t(f", has lived at ").addr(address_parts(rng, P), one_line=True).t(f" since {year(rng)}.").nl()
        d.t(f"4. I make this declaration under the {rng.choice(STATUTES)}.").nl().nl()
        d.t("Declared at ").t(rng.choice(CITIES[:8])).t(f" on the {_ordinal(rng.randint(1, 28))} day of {rng.choice(MONTHS)} {year(rng)}").nl()
        d.t("Before me: ").e(person(rng, P, "full"), "PERSON").t(", Justice of the Peace").nl()
    else:
        d.t(rng.choice(["Administrative Appeals Tribunal", "Fair Work Commission", "Federal Circuit Court", "NCAT"])).nl()
        fam = _family_of(who) or who
        d.e(fam.upper(), "PERSON").t(" and ").t(rng.choice(["Secretary, Department of Social Services", "Commissioner of Taxation", "Chief Executive Centrelink"])).nl()
        d.t(f"[{year(rng)}] AATA {rng.randint(1, 4000)}").nl().nl()
        d.t("DECISION").nl()
        d.t(f"1. The decision under review is affirmed.").nl().t("REASONS").nl()
        d.t(f"2. The applicant, {rng.choice(['Mr', 'Ms', 'Mrs'])} ").e(who, "PERSON").t(", was born on ").e(legal_dob(rng), "DOB").t(f". She applied for the age pension under the {rng.choice(STATUTES)} on {long_date(rng)}. ")
        d.t(f"Section {rng.randint(1, 1200)}({rng.randint(1, 9)}) of the Act provides that a person is qualified if {rng.choice(['the person has reached pension age', 'the income test is met'])}.").nl()
        d.t(f"3. {rng.choice(['Mr', 'Ms'])} ").e(fam, "PERSON").t(f" gave evidence that she received {amount(rng)} from a property in {rng.choice(COUNTRIES)}. ")
        d.e(fam, "PERSON").t(f" told the Tribunal on {weekday(rng)} that her son ").e(rng.choice(P.given), "PERSON").t(" managed the property.").nl()
        d.t(f"4. In {rng.choice(['Smith v Commissioner of Taxation', 'Re Secretary and Brown', 'Hamilton v Minister'])} [{year(rng)}] FCA {rng.randint(1, 999)} the Court held that the test is objective.").nl()
        d.t("Senior Member ").e(person(rng, P, "initial"), "PERSON").nl()


def payslip_real(d):
    rng, P = d.rng, d.P
    d.e(org_private(rng, P), "ORG_PRIVATE").t("  ABN ").e(f"{digits(rng, 2)} {digits(rng, 3)} {digits(rng, 3)} {digits(rng, 3)}", "GOV_ID").nl()
    d.t(rng.choice(["Pay Advice", "PAYSLIP", "Payslip for period ending " + long_date(rng)])).nl().nl()
    d.kv("Employee", [(any_name(rng, P), "PERSON")])
    d.kv("Address", [(" ".join(address_parts(rng, P)), "ADDRESS")]) if rng.random() < 0.5 else None
    d.kv("Employee no.", other_id(rng)[1], "OTHER")
    d.kv("Classification", rng.choice(["Level 3", "Grade 2 Year 1", "Casual", "Full time", "Part time 0.6 FTE"]))
    d.kv("Award", rng.choice(["Clerks - Private Sector Award 2020", "Nurses Award 2020", "General Retail Industry Award 2020", "Enterprise Agreement 2023"]))
    d.kv("Pay period", f"{long_date(rng)} to {long_date(rng)}")
    d.kv("Base rate", rng.choice([f"${rng.randint(22, 80)}.{digits(rng, 2)} per hour", f"${rng.randint(700, 2500)} per week", f"${rng.randint(50, 180)},000 per annum"]))
    rows = []
    for item in rng.sample(["Ordinary Hours", "Overtime 1.5", "Overtime 2.0", "Annual Leave", "Personal Leave",
                            "Public Holiday", "Shift Allowance", "Tool Allowance", "PAYG Withholding", "Salary Sacrifice",
                            "Union Fees", "HELP repayment", "Superannuation Guarantee"], rng.randint(3, 7)):
        rows.append([_segs(item), _segs(f"{rng.randint(1, 76)}.{rng.choice(['00', '50', '25'])}"), _segs(f"${rng.randint(20, 90)}.{digits(rng, 2)}"), _segs(money(rng)), _segs(money(rng))])
    d.table(["Description", "Hours", "Rate", "This Pay", "YTD"], rows)
    d.kv("Gross", money(rng))
    d.kv("Net pay", money(rng))
    d.kv("Paid to", [(rng.choice(PUBLIC_ORGS[9:19]), None), (" BSB ", None), (f"{digits(rng, 3)}-{digits(rng, 3)}", "FIN_ACCT"), (" Acc ", None), (digits(rng, 8), "FIN_ACCT")])
    d.kv("Super fund", [(rng.choice(PUBLIC_ORGS[20:26]), None), (" Member no. ", None), (digits(rng, 9), "FIN_ACCT")])
    d.kv("Leave balances", f"Annual {rng.randint(1, 200)}.{digits(rng, 2)} hrs  Personal {rng.randint(1, 90)}.{digits(rng, 2)} hrs")


def talk(d):
    """Conversation: lone given names, names that are also words (and the
    same words as words), surnames mentioned again."""
    rng, P = d.rng, d.P
    if not _HELD_NAMES:
        _held_names()
    words = [w for w in NAME_WORDS if w not in _HELD_NAMES]
    names = [rng.choice(P.given) if rng.random() < 0.6 else rng.choice(words) for _ in range(3)]
    styles = rng.random()
    for _ in range(rng.randint(5, 12)):
        a = rng.choice(names)
        if styles < 0.4:
            d.t(f"[{rng.randint(1, 12)}:{rng.randint(10, 59)} {rng.choice(['am', 'pm'])}] " if rng.random() < 0.5 else "").e(a, "PERSON").t(": ")
        b = rng.choice(names)
        w = rng.choice(words)
        r = rng.random()
        if r < 0.12:
            d.t(rng.choice(["Thanks ", "Thank you ", "Cheers ", "Hi ", "Hey ", "Morning "])).e(b, "PERSON").t(rng.choice(["!", ".", ",", ""]))
        elif r < 0.22:
            d.t("please give ").e(b, "PERSON").t(" or me a call")
        elif r < 0.3:
            d.t("I'll check with ").e(b, "PERSON").t(f" on {weekday(rng)}.")
        elif r < 0.38:
            d.e(b, "PERSON").t(rng.choice([" said", " mentioned", " is away until", " will be"]) + f" {rng.choice(['it is fine', weekday(rng), 'back on ' + weekday(rng), 'in ' + rng.choice(CITIES)])}.")
        elif r < 0.5:
            d.t(rng.choice(NAME_WORDS[w]))
        elif r < 0.58:
            d.t("Ask ").e(w, "PERSON").t(rng.choice([" about the ", " for the "]) + rng.choice(["invoice", "roster", "keys", "report"]) + ".")
        elif r < 0.66:
            full = name_form(rng, P)
            d.t("the new client is ").e(full, "PERSON").t(". ")
            fam = _family_of(full)
            if fam:
                d.t(rng.choice(["Tell ", "I rang ", "Did "])).e(fam, "PERSON").t(rng.choice([" the news.", " back.", " sign?"]))
        else:
            d.t(_filler(rng, P))
        d.nl()


_HELD_NAMES = set()


def _held_names():
    global _HELD_NAMES
    h = POOLS["heldout"]
    _HELD_NAMES = set(h.given) | set(h.family)


_PROSE = []


def _prose_sentences():
    """Plain English sentences from the docstrings of Python's own library
    (read at training time): long ordinary prose, technical and legal in tone,
    with no personal values. Sentences with a capitalised name-list word
    inside are left out."""
    if _PROSE:
        return _PROSE
    import ast
    import glob
    import os
    import re
    import sysconfig
    root = sysconfig.get_paths()["stdlib"]
    names = set(POOLS["train"].given) | set(POOLS["train"].family) | _held_names_set()
    seen = set()
    for f in sorted(glob.glob(os.path.join(root, "*.py")) + glob.glob(os.path.join(root, "*", "*.py"))):
        if "test" in f or "idlelib" in f:
            continue
        try:
            tree = ast.parse(open(f, encoding="utf-8").read())
        except Exception:
            continue
        for node in ast.walk(tree):
            if not isinstance(node, (ast.Module, ast.FunctionDef, ast.ClassDef, ast.AsyncFunctionDef)):
                continue
            doc = ast.get_docstring(node)
            for para in re.split(r"\n\s*\n", doc or ""):
                para = " ".join(para.split())
                for x in re.split(r"(?<=[.!?])\s+(?=[A-Z])", para):
                    if not (40 <= len(x) <= 300 and x[0].isupper() and x[-1] in ".!?") or x in seen:
                        continue
                    if re.search(r"[<>{}\[\]=@_#`]|\(\)|\.py|copyright|author|http", x, re.I):
                        continue
                    if sum(c.isalpha() or c == " " for c in x) < 0.9 * len(x):
                        continue
                    if any(w.strip(".,;:!?()'\"") in names for w in x.split()[1:] if w[:1].isupper()):
                        continue
                    seen.add(x)
                    _PROSE.append(x)
    if not _PROSE:
        _PROSE.append("There is nothing further to add.")
    return _PROSE


def _held_names_set():
    if not _HELD_NAMES:
        _held_names()
    return _HELD_NAMES


def plain_prose(d):
    """Long ordinary prose as licences, terms and manuals have it: numbered
    sections, capitalised headings and defined terms, hard-wrapped lines."""
    rng, P = d.rng, d.P
    sents = _prose_sentences()
    width = rng.choice([0, 0, 66, 72, 79])
    if rng.random() < 0.5:
        d.t(rng.choice(["TERMS AND CONDITIONS", "Terms of Use", "PRIVACY POLICY", "User Guide",
                        "General Conditions", "Licence Agreement", "Frequently asked questions",
                        "Product Disclosure Statement", "Introduction", "Overview"])).nl().nl()
    # Defined terms: some ordinary nouns capitalised all through the text
    # ('the Licensor', 'Derivative Works'), some defined in quotes.
    terms = {}
    if rng.random() < 0.6:
        pool = [w for w in " ".join(rng.choice(sents) for _ in range(30)).lower().split() if w.isalpha() and len(w) > 4]
        for w in rng.sample(pool, min(len(pool), rng.randint(3, 10))):
            terms[w] = w.capitalize()
        for w in list(terms)[:rng.randint(0, 3)]:
            d.t(f"{rng.choice(['', '1. ', '(a) '])}\"{terms[w]}\" {rng.choice(['means', 'shall mean', 'has the meaning given'])} "
                f"{rng.choice(['any', 'the', 'each'])} {rng.choice(list(terms.values())).lower()} {rng.choice(['described in this Agreement', 'made available under this Licence', 'of the Licensor', 'in Schedule 1'])}.").nl()
        d.nl()
    for k in range(rng.randint(2, 6)):
        if rng.random() < 0.5:
            d.t(rng.choice([f"{k + 1}. ", f"Section {k + 1}. ", f"{k + 1}.{rng.randint(1, 9)} ", f"({'abcdefgh'[k]}) ", ""]))
            d.t(rng.choice(["Definitions", "Your obligations", "Fees and charges", "Termination", "Liability",
                            "Privacy", "General", "Warranty", "Disclaimer", "Interpretation",
                            "Changes to these terms", "How to contact us", "Limitation of liability"])).nl()
        para = " ".join(rng.choice(sents) if rng.random() < 0.8 else _filler(rng, P) for _ in range(rng.randint(2, 6)))
        if terms:
            para = " ".join(terms.get(w, w) for w in para.split(" "))
        if rng.random() < 0.25:
            para = para.upper() if rng.random() < 0.3 else para
        if width:
            line, out = "", []
            for w in para.split():
                if line and len(line) + 1 + len(w) > width:
                    out.append(line)
                    line = w
                else:
                    line = f"{line} {w}" if line else w
            out.append(line)
            for i, ln in enumerate(out):
                d.t(ln).nl()
        else:
            d.t(para).nl()
        d.nl()
    r = rng.random()
    if r < 0.25:
        d.t(f"Copyright (C) {year(rng)} ").e(any_name(rng, P), "PERSON").t(" <").e(email(rng, P), "EMAIL").t(">").nl()
    elif r < 0.4:
        d.t(f"Copyright (C) {year(rng)}-{year(rng)} {rng.choice(PUBLIC_MORE)}. All rights reserved.").nl()
    elif r < 0.5:
        d.t("Questions? Contact ").e(any_name(rng, P), "PERSON").t(" on ").e(phone(rng), "PHONE").t(".").nl()


REAL_KINDS = [letter_prose, letter_prose, news, email_real, email_real, form_real, server_log, clinical,
              legal_real, payslip_real, talk, talk, plain_prose, plain_prose, plain_prose]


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
    if split == "train" and rng.random() < REAL_SHARE:
        kinds = REAL_KINDS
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
# A share of the training documents is real-style text (above).
REAL_SHARE = 0.45


if __name__ == "__main__":
    import sys
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 1)
    split = sys.argv[2] if len(sys.argv) > 2 else "train"
    text, spans = gen_doc(rng, split)
    print(text)
    print("----")
    for s, e, b in spans:
        print(b, repr(text[s:e]))
