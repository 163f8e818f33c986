// The tree export view: one folder's structure as a tree drawing, a
// Markdown list or JSON, shown exactly as it came, copied to the clipboard
// or saved as a file beside the folder.

// The text on display is kept whole here: the output draws the lines in
// sight, and copying and saving take all of it.
const tr = { dir: '', text: '' };

// The extension of a saved text, by the format chosen when saving.
const TREE_EXTS = { json: 'json', markdown: 'md' };

// The status line. Before the first text it shows alone in its panel; the
// copy and save buttons and the output come with the first text.
function treeMeta(text) {
  $('tr-meta').textContent = text;
  $('tr-panel').classList.remove('hidden');
}

// The depth field's number; 8 for an empty field, 0 or what is no number.
// Anything else goes as typed: the native side clamps it, the command
// layer refuses a negative or fractional one.
function treeDepth() {
  const n = $('tr-depth').valueAsNumber;
  return Number.isNaN(n) || n === 0 ? 8 : n;
}

// The names to leave out: split at "," and "，", each trimmed, empty ones dropped.
function treeIgnoreList(text) {
  return text.split(/[,，]/).map((s) => s.trim()).filter((s) => s !== '');
}

let trOut = null;

function showTree(text) {
  ['tr-copy', 'tr-save', 'tr-out'].forEach((id) => $(id).classList.remove('hidden'));
  tr.text = String(text);
  treeMeta(trOut.show(tr.text) + ' 行');
}

// No button waits for an answer: each click sends a call, and whichever
// answer comes last is what the view shows.
function generateTree() {
  if (!tr.dir) {
    treeMeta('请先选择目录');
    return;
  }
  invoke('tree_render', {
    dir: tr.dir,
    format: $('tr-format').value,
    maxDepth: treeDepth(),
    ignore: treeIgnoreList($('tr-ignore').value),
    dirsOnly: $('tr-dirs-only').checked,
    skipHidden: !$('tr-hidden').checked,
  }).then((r) => showTree(r.text), (e) => treeMeta(errText(e)));
}

function copyTree() {
  copyText(tr.text).then(() => treeMeta('已复制到剪贴板'), () => treeMeta('复制失败，请手动选择文本'));
}

// The text on display, beside the folder picked now, with the extension of
// the format chosen now.
function saveTree() {
  invoke('save_text_next_to_dir', {
    dir: tr.dir,
    content: tr.text,
    ext: TREE_EXTS[$('tr-format').value] || 'txt',
  }).then((r) => treeMeta('已保存：' + r.path), (e) => treeMeta(errText(e)));
}

function bindTree() {
  trOut = windowText($('tr-out'));
  folderPicker({ button: $('tr-pick-dir'), label: $('tr-dir'), state: tr });
  $('tr-gen').addEventListener('click', generateTree);
  $('tr-copy').addEventListener('click', copyTree);
  $('tr-save').addEventListener('click', saveTree);
}

defineView('tree', bindTree);
