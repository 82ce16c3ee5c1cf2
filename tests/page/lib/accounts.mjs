// A ready-made account store for page tests: the accounts a test starts
// with, written into the data folder before the harness starts, so that no
// test pays for a cost-12 bcrypt hash per account it merely needs. The
// hashes are cost 4; the program reads the cost from the stored text, so
// logging in still runs its own verification.
import { createCipheriv, randomBytes } from 'node:crypto';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';

// Cost-4 bcrypt texts of the passwords the page tests use, made once with
// libxcrypt (python3: crypt(pw, crypt_gensalt("$2b$", 4, None, 0)) through
// ctypes on libcrypt.so.1). A password missing here makes openWorkbench
// create the accounts through the commands instead: add it to stay fast.
export const LOW_COST_HASHES = {
  'admin-pass-1': '$2b$04$WvMzxBcJCKx7ZX5qyZHNMeI260l74bOARP.QIX5hV9TqpxQWpjdjO',
  'su-pass-123': '$2b$04$YgMcSG9O7NpAp8acq/uf.e/5C.I5tuJK1zK3OllVg5z5otHJ/WOpW',
  'user-pass-123': '$2b$04$8RaJmFcQ47I1xeaK6/wR0uoJrJA2xWL0Mb.sWLvCA7OZkCzhitGAS',
  'guest-pass-123': '$2b$04$uQZxc.bxmrsDtU5nFZ4Io.pw6jHCx2XcGLT4crlG7rAadzGf.wPjm',
  'odd-pass-123': '$2b$04$uHgIgs2ZlsYIMFqfo3FKRusmJChLHILbIKekjc9GRTp5nPoxaECZK',
  'su-pass-1': '$2b$04$LB8T6xzjn0i/thMnNat.fOLEnG22k/yK9LiIpjWreH48xlDNTimBy',
  'user-pass-1': '$2b$04$59JBdnJL8ZnFmNBSv8sze.j5SpRu.S4MtB7y2zQ799nEiCX92fSPK',
  'guest-pass-1': '$2b$04$GDzlB0zaOnzpFzMovZ0mO.uRHvqqYDNk/Q45cJd6v1UnVwdV3kpUC',
  'pw-Admin-1': '$2b$04$Xze8bSHjJwyowhauXiVDWuWXDbxXQQdsrlV.c1Vxa7PakELBuCfPO',
  'root-pass-1': '$2b$04$bmXlgFpt8WiWzNnxeZ.r2./khcPbfEJEqNPETKwMNdl/qBuSAkGUG',
  'pw-markup-1': '$2b$04$L79LhNySHiqhhyw7TtqQcOUsjnMyFg7nxDtq3GnBLtk8a84.Ji80e',
  'pw-quote-1': '$2b$04$U5Y2ubYdfEYrQVt/OcBrPeXQ5B6lEczilczBfDOT8pdS.PiJy2xQa',
  'pw-prefix-1': '$2b$04$LbCCC1UGgAAPTM.KrESQVeLlRC7Qcf3jBneY.QHkL/JzwgsUCD7km',
  'pw-blank-1': '$2b$04$YVeX1PwNpHu4vKDLd.FOS.9H4aa7z7n6LbhN.ARR/KVZfHpcrUEXG',
  'pw-lead-1': '$2b$04$VF92xjLHZnMlQp0UWm8n6OLpJ8xEQjsnHa6QQQ4jYOrWvBMQ/Yx9y',
};

const ROLES = new Set(['admin', 'su', 'user', 'guest']);

// True when every account is one the commands would have made and a store
// line holds exactly (a name without ',' or a line break, not blank, one of
// the four roles, no name twice) and its password has a hash above; else
// the commands must make them, refusals and all.
export function storable(accounts) {
  const names = new Set();
  for (const { username, password, role } of accounts) {
    if (typeof username !== 'string' || !username.isWellFormed() || /[,\n\0]/.test(username) ||
        /^\p{White_Space}*$/u.test(username) || names.has(username)) return false;
    if (!ROLES.has(role) || !Object.hasOwn(LOW_COST_HASHES, password)) return false;
    names.add(username);
  }
  return true;
}

// The store's file: AES-256-GCM under the file key (its first 32 UTF-8
// bytes, zero-padded), sealed as 12-byte nonce, ciphertext, 16-byte tag,
// around one "[USER]=name,hash,role" line per account.
export async function writeAccountStore(dataDir, fileKey, accounts) {
  const text = accounts.map(({ username, password, role }) =>
    `[USER]=${username},${LOW_COST_HASHES[password]},${role}\n`).join('');
  const key = Buffer.alloc(32);
  Buffer.from(fileKey, 'utf8').copy(key, 0, 0, 32);
  const nonce = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', key, nonce);
  const sealed = Buffer.concat([nonce, cipher.update(text, 'utf8'), cipher.final(), cipher.getAuthTag()]);
  await mkdir(dataDir, { recursive: true, mode: 0o700 });
  await writeFile(path.join(dataDir, 'users.tdb'), sealed, { mode: 0o600 });
}
