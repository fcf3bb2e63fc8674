#!/usr/bin/env python3
"""Makes dist/windows/vellora.ico from assets/icons/app-logo.png: the sizes Windows asks
for (16 to 256 px), scaled with ffmpeg, each stored as PNG inside the icon (which Windows
reads since Vista). Run again only when the logo changes; the icon is committed."""
import pathlib
import struct
import subprocess
import tempfile

root = pathlib.Path(__file__).resolve().parents[2]
logo = root / "assets/icons/app-logo.png"
sizes = [16, 20, 24, 32, 40, 48, 64, 256]
images = []
with tempfile.TemporaryDirectory() as tmp:
    for size in sizes:
        out = pathlib.Path(tmp) / f"{size}.png"
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(logo), "-vf",
                        f"scale={size}:{size}:flags=lanczos", "-pix_fmt", "rgba", str(out)],
                       check=True)
        images.append(out.read_bytes())
header = struct.pack("<HHH", 0, 1, len(images))
offset = len(header) + 16 * len(images)
entries = b""
for size, data in zip(sizes, images):
    side = 0 if size == 256 else size  # 0 means 256 in an icon directory
    entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
(root / "dist/windows/vellora.ico").write_bytes(header + entries + b"".join(images))
