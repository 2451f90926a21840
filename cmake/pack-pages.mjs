// pack-pages.mjs FOLDER PACK QUALITY
// For each file, the pack holds the line "/path <tab> size <tab> compressed size", then the file in brotli form.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { brotliCompressSync, constants } from 'node:zlib';

const [folder, pack, quality] = process.argv.slice(2);

const filesBelow = (path) =>
  readdirSync(folder + path, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? filesBelow(`${path}/${entry.name}`) : [`${path}/${entry.name}`],
  );

function packed(path) {
  const bytes = readFileSync(folder + path);
  const compressed = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: Number(quality) } });
  return [Buffer.from(`${path}\t${bytes.length}\t${compressed.length}\n`), compressed];
}

writeFileSync(pack, Buffer.concat(filesBelow('').sort().flatMap(packed)));
