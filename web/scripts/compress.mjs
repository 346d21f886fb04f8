// Writes the gzip and Brotli forms of every compressible file of out/ to
// out-encoded/<path>.gz and .br, which the C++ build embeds beside the files.
// A form is kept only when it saves at least 5 % of the bytes.
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";

const root = new URL("..", import.meta.url).pathname;
const out = join(root, "out");
const encoded = join(root, "out-encoded");
const compressible = /\.(html|js|css|svg|json|webmanifest|txt|map|ico)$/;

function* walk(folder) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) yield* walk(path);
    else yield path;
  }
}

rmSync(encoded, { recursive: true, force: true });
let raw = 0;
let brotli = 0;
for (const file of walk(out)) {
  if (!compressible.test(file)) continue;
  const data = readFileSync(file);
  const forms = {
    gz: gzipSync(data, { level: 9 }),
    br: brotliCompressSync(data, {
      params: {
        [constants.BROTLI_PARAM_QUALITY]: 11,
        [constants.BROTLI_PARAM_SIZE_HINT]: data.length,
        [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_TEXT,
      },
    }),
  };
  const target = join(encoded, relative(out, file));
  for (const [suffix, form] of Object.entries(forms)) {
    if (form.length > data.length * 0.95) continue;
    mkdirSync(dirname(target), { recursive: true });
    writeFileSync(`${target}.${suffix}`, form);
  }
  raw += data.length;
  brotli += Math.min(data.length, forms.br.length);
}
console.log(`web: compressed forms written (${raw} bytes, ${brotli} as Brotli)`);
