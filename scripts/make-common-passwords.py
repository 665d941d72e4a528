#!/usr/bin/env python3
"""Writes server/auth/common_passwords.txt: passwords of at least 12
characters that people pick most often, made from the well-known patterns
(the classic most-used passwords and words, keyboard walks, runs of digits,
words with years, counts and punctuation, doubled words). The server refuses
them as new passwords; it compares without case, so the list is lower case.

Usage: python3 scripts/make-common-passwords.py > server/auth/common_passwords.txt
"""

MIN_LENGTH = 12

WORDS = """
password passw0rd p@ssword p@ssw0rd pass passwd secret letmein welcome welcome1 admin administrator
root login user guest default changeme qwerty qwertz azerty abc abcd abcdef iloveyou loveyou
monkey dragon master shadow sunshine princess football baseball basketball soccer hockey
superman batman spiderman starwars pokemon trustno1 whatever freedom hello hellokitty
charlie michael jennifer jordan thomas hunter ranger buster tigger michelle daniel andrew
joshua matthew jessica ashley amanda nicole summer winter spring autumn chocolate cookie
computer internet samsung google apple microsoft windows android yahoo facebook twitter
killer cheese pepper ginger maggie lovely flower butterfly angel blessed jesus god
mustang ferrari porsche corvette harley yamaha honda toyota chevy ford dodge trucker truck
trailer yard freight cargo logistics shipping warehouse dispatch driver switcher forklift
company office business manager employee work worker service support security system
trellik larkfield pa55word qazwsx zaq12wsx asdf asdfgh zxcvbn fuckyou fuckoff
""".split()

WALKS = """
qwertyuiop asdfghjkl zxcvbnm qwertyuiopasdfghjkl asdfghjklzxcvbnm 1qaz2wsx3edc 1q2w3e4r5t6y
1q2w3e4r5t6y7u8i 1qaz2wsx3edc4rfv qazwsxedcrfv qazwsxedcrfvtgb zaq1xsw2cde3 zaq12wsxcde3
q1w2e3r4t5y6 a1s2d3f4g5h6 1a2s3d4f5g6h qweasdzxcqweasdzxc qweasdzxc123 poiuytrewq lkjhgfdsa
mnbvcxz ytrewq0987654321 qwerty123456 qwertyuiop123 qwertyuiop1234 asdfghjkl123 zxcvbnm123456
1234qwerasdfzxcv qwerasdfzxcv !qaz2wsx#edc 1qaz@wsx3edc 1qaz!qaz1qaz
""".split()

SUFFIXES = ["", "1", "12", "123", "1234", "12345", "123456", "1234567", "12345678", "123456789",
            "!", "!!", "1!", "123!", "@123", "#1", "01", "007", "69", "99", "00", "111", "321", "2", "3"]
YEARS = [str(y) for y in range(1950, 2031)]


def digit_runs():
    out = set()
    digits = "01234567890123456789"
    for start in range(10):
        for length in range(MIN_LENGTH, 21):
            out.add(digits[start:start + length])
    down = "98765432109876543210"
    for start in range(10):
        for length in range(MIN_LENGTH, 21):
            out.add(down[start:start + length])
    for d in "0123456789":
        for length in range(MIN_LENGTH, 21):
            out.add(d * length)
    for pair in ["12", "69", "01", "10", "11", "13", "21", "23", "99", "00", "123", "1234", "12345"]:
        for times in range(2, 12):
            text = pair * times
            if MIN_LENGTH <= len(text) <= 24:
                out.add(text)
    return out


def letter_runs():
    out = set()
    for c in "abcdefghijklmnopqrstuvwxyz":
        for length in range(MIN_LENGTH, 21):
            out.add(c * length)
    alphabet = "abcdefghijklmnopqrstuvwxyz"
    for length in range(MIN_LENGTH, 27):
        out.add(alphabet[:length])
    for walk in WALKS:
        out.add(walk)
        for suffix in SUFFIXES:
            out.add(walk + suffix)
    return out


def word_forms():
    out = set()
    common = WORDS[:60]
    for word in WORDS:
        for suffix in SUFFIXES:
            out.add(word + suffix)
        for prefix in ["123", "1234", "12345", "123456", "my", "the", "ilove"]:
            out.add(prefix + word)
        out.add(word + word)
        out.add(word + word + "1")
        out.add(word + "password")
        out.add("password" + word)
    for word in common:
        for year in YEARS:
            out.add(word + year)
            out.add(word + year + "!")
        out.add(word + word + "123")
    for a in WORDS[:25]:
        for b in WORDS[:25]:
            if a != b:
                out.add(a + b)
    return out


def main():
    candidates = digit_runs() | letter_runs() | word_forms()
    candidates |= {"correcthorsebatterystaple", "thequickbrownfox", "iloveyouforever", "letmeinletmein",
                   "passwordpassword", "administrator1", "welcometotheyard", "changemeplease"}
    kept = sorted({c.lower() for c in candidates if len(c) >= MIN_LENGTH and len(c) <= 40})
    print("\n".join(kept))


if __name__ == "__main__":
    main()
