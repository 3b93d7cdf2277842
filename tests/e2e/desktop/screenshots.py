#!/usr/bin/python3
"""Takes the README's pictures of the desktop face on a virtual display: the
finish notice, the file picker and the choice of a prefix, with Japanese
texts, under the openbox window manager with its default theme, so the
windows have its frames and title bars. Needs ImageMagick and a Japanese font (fonts-ipafont-gothic), installed
when missing.

Usage: screenshots.py --velkox PATH [--out DIR]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_e2e as e2e  # noqa: E402
from desktop_session import WINDOW_MANAGER, DesktopSession  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))


def shoot(work, out, name):
    time.sleep(1)  # let the window finish drawing
    whole = os.path.join(work, name)
    subprocess.run(["import", "-window", "root", whole], check=True)
    # Only the window in its frame: the rest of the root window is plain
    # black.
    subprocess.run(["convert", whole, "-trim", "+repage",
                    os.path.join(out, name)], check=True)
    print("wrote " + os.path.join(out, name))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--velkox", required=True)
    parser.add_argument("--out", default=os.path.join(here, "../../../docs"))
    args = parser.parse_args()
    args.velkox = os.path.abspath(args.velkox)
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    subprocess.run([os.path.join(here, "../../../scripts/install-deps"),
                    "imagemagick", "fonts-ipafont-gothic", "locales"],
                   check=True)
    locales = subprocess.run(["locale", "-a"], capture_output=True,
                             text=True).stdout.lower().split()
    if "ja_jp.utf8" not in locales:
        subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8",
                        "ja_JP.UTF-8"], check=True)

    with tempfile.TemporaryDirectory(prefix="velkox-face-") as root, \
            e2e.with_its_module(args.velkox) as velkox, \
            DesktopSession(guest=e2e.GUEST, desktop=WINDOW_MANAGER):
        args.velkox = velkox
        fixture = e2e.Fixture(root)
        chosen = e2e.picker_fixture(fixture)
        environment = fixture.environment(LANG="ja_JP.UTF-8")
        try:
            run = e2e.Run([args.velkox], environment, fixture.work)
            e2e.window("velkox")
            shoot(root, out, "desktop-picker.png")
            e2e.keys("ctrl+l", "text:" + chosen, "Return")
            e2e.window("velkox", [e2e.FINISHED])
            shoot(root, out, "desktop-finish-notice.png")
            e2e.keys("Return")
            run.finish()

            home = e2e.SteamHome(fixture, bottle_name="ヴェルコ")
            run = e2e.Run([args.velkox],
                          home.environment(fixture, LANG="ja_JP.UTF-8"),
                          fixture.work)
            e2e.prefix_choice(home)
            shoot(root, out, "desktop-prefix-choice.png")
            e2e.keys("Escape")
            run.finish()
        finally:
            for started in e2e.Run.started:
                started.stop()


if __name__ == "__main__":
    sys.exit(main())
