#!/usr/bin/python3
"""What `cmake --install` puts in place: the right files where the prefix and DESTDIR say, and
each passing the desktop's own validators.

    check_installed.py BUILD_DIR
"""

import configparser
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

from PIL import Image

from report import report

APP_ID = "com.corvath.Lumivel"
PIXELS = [16, 22, 24, 32, 48, 64, 128, 256]
KEYWORDS = {"awake", "sleep", "suspend", "idle", "timer"}


def expected_files():
    files = {
        "bin/lumivel",
        f"share/applications/{APP_ID}.desktop",
        f"share/metainfo/{APP_ID}.metainfo.xml",
        f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
        "share/man/man1/lumivel.1.gz",
        "share/doc/lumivel/copyright",
        "share/doc/lumivel/changelog.gz",
    }
    files |= {f"share/icons/hicolor/{px}x{px}/apps/{APP_ID}.png" for px in PIXELS}
    return files


def install(build, destdir, prefix):
    env = dict(os.environ, DESTDIR=destdir)
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], env=env, check=True,
                   stdout=subprocess.DEVNULL)


def tree(root):
    return {os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs}


def issues(output):
    """Lines of appstreamcli's report that are errors or warnings."""
    return [line.strip() for line in output.splitlines() if re.match(r"\s*[EW]: ", line)]


def check_prefix(build, prefix):
    with tempfile.TemporaryDirectory() as dest:
        install(build, dest, prefix)
        got = tree(dest)
        want = {os.path.join(prefix.lstrip("/"), f) for f in expected_files()}
        return [(got == want, f"--prefix {prefix} with DESTDIR: exactly the {len(want)} files"
                 + ("" if got == want else f" (missing {sorted(want - got)}, "
                    f"extra {sorted(got - want)})"))]


def check_usr(build):
    results = []
    with tempfile.TemporaryDirectory() as dest:
        install(build, dest, "/usr")
        usr = os.path.join(dest, "usr")
        desktop_file = os.path.join(usr, "share", "applications", APP_ID + ".desktop")
        metainfo = os.path.join(usr, "share", "metainfo", APP_ID + ".metainfo.xml")

        res = subprocess.run(["desktop-file-validate", desktop_file], capture_output=True,
                             text=True)
        said = (res.stdout + res.stderr).strip()
        results.append((res.returncode == 0 and said == "",
                        "desktop-file-validate: " + (said or "nothing to say")))
        for argv in (["appstreamcli", "validate", "--no-net", "--pedantic", metainfo],
                     ["appstreamcli", "validate-tree", "--no-net", "--pedantic", dest]):
            res = subprocess.run(argv, capture_output=True, text=True)
            bad = issues(res.stdout + res.stderr)
            results.append((res.returncode == 0 and not bad,
                            f"appstreamcli {argv[1]}: " + ("; ".join(bad) or "no errors or warnings")))

        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(desktop_file)
        de = entry["Desktop Entry"]
        keywords = set(filter(None, de.get("Keywords", "").split(";")))
        results.append((KEYWORDS <= keywords, f"keywords {sorted(KEYWORDS)} among {sorted(keywords)}"))
        results.append((os.access(os.path.join(usr, "bin", de["Exec"]), os.X_OK),
                        f"Exec={de['Exec']} is the installed program"))
        for px in PIXELS:
            png = os.path.join(usr, "share", "icons", "hicolor", f"{px}x{px}", "apps",
                               de["Icon"] + ".png")
            size = Image.open(png).size if os.path.exists(png) else None
            results.append((size == (px, px), f"Icon={de['Icon']} at {px}x{px}: {size}"))

        root = ET.parse(metainfo).getroot()
        launchable = root.findtext("launchable[@type='desktop-id']")
        results.append((root.findtext("id") == APP_ID and launchable == APP_ID + ".desktop",
                        f"metainfo id and launchable name the desktop entry ({launchable})"))
        binary = root.findtext("provides/binary")
        results.append((binary is not None and os.access(os.path.join(usr, "bin", binary), os.X_OK),
                        f"metainfo provides the installed binary {binary}"))
        releases = [r.get("version") for r in root.iter("release")]
        results.append((releases == ["1.0"], f"metainfo releases {releases}"))

        man = os.path.join(usr, "share", "man", "man1", "lumivel.1.gz")
        res = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", man],
                             capture_output=True, text=True)
        results.append((res.returncode == 0 and res.stderr == "",
                        "man page formats without warnings " + res.stderr.strip()))
        text = subprocess.run(["man", "-l", man], capture_output=True, text=True,
                              env=dict(os.environ, MANWIDTH="80")).stdout
        sections = re.findall(r"^([A-Z][A-Z -]+)$", text, re.M)
        want = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEEP-AWAKE REQUEST", "SIGNALS",
                "EXIT STATUS"]
        results.append((all(s in sections for s in want), f"man page sections {sections}"))
        whatis = subprocess.run(["lexgrog", man], capture_output=True, text=True).stdout
        results.append(("lumivel - keep the computer out of idle sleep" in whatis,
                        "whatis entry: " + whatis.strip()))
    return results


def main(build):
    results = check_prefix(build, "/usr") + check_prefix(build, "/opt/lumivel")
    return report(results + check_usr(build))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
