% Loads the golden MAT files and a file of the MAT writer in Octave and checks classes, sizes
% and values. Arguments: the golden folder, the written file. Any failure exits non-zero.
1;

function expect(cond, what)
  if ~cond
    error('check_mat:failed', 'failed: %s', what);
  end
end

function expectValue(actual, cls, sz, value, what)
  expect(strcmp(class(actual), cls), sprintf('%s has class %s, not %s', what, class(actual), cls));
  expect(isequal(size(actual), sz), sprintf('%s has size %s', what, mat2str(size(actual))));
  expect(isequal(actual, value), sprintf('%s holds %s', what, mat2str(double(actual))));
end

function checkScalars(s, what)
  expectValue(s.u32, 'uint32', [1 1], uint32(7), [what ' u32']);
  expectValue(s.u8, 'uint8', [1 1], uint8(200), [what ' u8']);
  expectValue(s.flag, 'logical', [1 1], true, [what ' flag']);
  expectValue(s.zeros, 'double', [1 3], [0 0 0], [what ' zeros']);
  expectValue(s.u64zeros, 'uint64', [2 4], zeros(2, 4, 'uint64'), [what ' u64zeros']);
  expectValue(s.text, 'char', [1 2], 'ab', [what ' text']);
  % Octave holds text as UTF-8 bytes: the two non-ASCII characters arrive as their encodings.
  expect(strcmp(s.accented, ['h' char([195 169]) ' ' char([226 130 172])]), [what ' accented']);
  expect(ischar(s.none) && isempty(s.none), [what ' none']);
  expectValue(s.cplx, 'double', [1 2], [0+1i, 0-2.5i], [what ' cplx']);
  expect(iscomplex(s.cplx), [what ' cplx is complex']);
  expectValue(s.single, 'single', [1 2], single([0.5+2i, -1]), [what ' single']);
  expectValue(s.grid, 'int32', [2 3], int32([1 3 5; 2 4 -6]), [what ' grid (column-major)']);
end

function checkStructs(s, what)
  v = s.s;
  expect(isstruct(v) && isequal(size(v), [1 3]), [what ' s is a 1x3 struct']);
  expect(isequal(fieldnames(v), {'a'; 'header'}), [what ' field names and order']);
  expectValue(v(1).a, 'double', [1 1], 1.5, [what ' s(1).a']);
  expect(isequal(size(v(1).header), [0 0]) && isa(v(1).header, 'uint8'), [what ' s(1).header placeholder']);
  expect(strcmp(v(2).header, ['h' char([195 169])]), [what ' s(2).header']);
  expectValue(v(3).a, 'int16', [1 3], int16([1 2 -3]), [what ' s(3).a']);
  inner = v(3).header;
  expect(isequal(fieldnames(inner), {'gridrows'; 'name'}), [what ' inner fields']);
  expectValue(inner.gridrows, 'uint32', [1 1], uint32(4), [what ' inner gridrows']);
  expect(strcmp(inner.name, 'dev1.demods'), [what ' inner name']);
  expect(isstruct(s.nofields) && isempty(fieldnames(s.nofields)) && isequal(size(s.nofields), [1 2]), [what ' nofields']);
end

function checkCells(s, what)
  expect(iscell(s.c) && isequal(size(s.c), [1 2]), [what ' c is a 1x2 cell']);
  expectValue(s.c{1}, 'int32', [2 1], int32([1; 2]), [what ' c{1}']);
  expect(isa(s.c{2}, 'uint8') && isempty(s.c{2}), [what ' c{2} placeholder']);
  expect(iscell(s.e) && isequal(size(s.e), [0 0]), [what ' e']);
end

% Struct and cell arrays of several rows and columns: element (r, c) holds 10 (r - 1) + c - 1.
function checkGrids(s, what)
  expect(isstruct(s.g) && isequal(size(s.g), [2 3]), [what ' g is a 2x3 struct']);
  expect(iscell(s.k) && isequal(size(s.k), [3 2]), [what ' k is a 3x2 cell']);
  for r = 1:3
    for c = 1:3
      if r <= 2
        where = sprintf('%s g(%d,%d)', what, r, c);
        expectValue(s.g(r, c).v, 'double', [1 1], 10 * (r - 1) + c - 1, [where '.v']);
        expectValue(s.g(r, c).rc, 'int32', [1 2], int32([r c] - 1), [where '.rc']);
      end
      if c <= 2
        expectValue(s.k{r, c}, 'double', [1 1], 10 * (r - 1) + c - 1, sprintf('%s k{%d,%d}', what, r, c));
      end
    end
  end
end

args = argv();
golden = args{1};
written = args{2};

s = load(fullfile(golden, 'double_row.mat'));
expectValue(s.x, 'double', [1 3], [1.5 0 2], 'double_row x');

checkScalars(load(fullfile(golden, 'scalars.mat')), 'scalars');
checkScalars(load(fullfile(golden, 'scalars_z.mat')), 'scalars_z');
checkStructs(load(fullfile(golden, 'struct_array.mat')), 'struct_array');
checkStructs(load(fullfile(golden, 'struct_array_z.mat')), 'struct_array_z');
checkCells(load(fullfile(golden, 'cells.mat')), 'cells');
checkCells(load(fullfile(golden, 'cells_z.mat')), 'cells_z');
checkGrids(load(fullfile(golden, 'grids.mat')), 'grids');

s = load(fullfile(golden, 'flat_struct.mat'));
expect(isequal(sort(fieldnames(s)), {'value'; 'x'}), 'flat_struct variables');
expectValue(s.x, 'double', [1 3], [1.5 0 2], 'flat_struct x');
expectValue(s.value, 'uint32', [1 1], uint32(7), 'flat_struct value');

% The writer's file: one variable per first path element, struct arrays for indices.
w = load(written);
expect(isequal(sort(fieldnames(w)), {'dev1'; 'dev2_x'}), 'written variables');
d = w.dev1;
expect(isequal(fieldnames(d), {'demods'; 'empty'; 'sigins'}), 'dev1 fields in natural order');
expect(isequal(size(d.demods), [1 4]), 'demods is 1x4');
expectValue(d.demods(4).sample, 'double', [1 2], [1.5 2.5], 'demods(4).sample');
expectValue(d.demods(1).rate, 'double', [1 1], 7, 'demods(1).rate');
% Unset slots and leaves without data are the empty placeholder, a 0 x 0 uint8 array.
expectValue(d.demods(2).sample, 'uint8', [0 0], uint8([]), 'demods(2).sample unset');
expectValue(d.empty, 'uint8', [0 0], uint8([]), 'empty node');
expect(isequal(size(d.sigins), [1 11]), 'sigins is 1x11');
expectValue(d.sigins(3).range, 'double', [1 1], 2, 'sigins(3).range');
expectValue(d.sigins(11).range, 'double', [1 1], 10, 'sigins(11).range');
expectValue(w.dev2_x.value, 'double', [1 3], [-1 0 1], 'dev2_x.value');

r = load(strrep(written, '00000.mat', '00001.mat'));
expect(isequal(fieldnames(r), {'root'}) && isequal(size(r.root), [1 3]), 'indexed root is one 1x3 variable');
expectValue(r.root(3).x, 'double', [1 1], 4, 'root(3).x');
expectValue(r.root(1).x, 'uint8', [0 0], uint8([]), 'root(1).x unset');

disp('check_mat: all checks passed');
