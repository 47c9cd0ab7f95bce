% Prints the paths of the structs and fields of every MAT file of a save's sequence folder, as
% Octave's load reads them: a struct array's element k as path part k-1, a single struct both with
% and without its part 0. Usage: octave-cli saved_nodes.m FOLDER
1;

function walk(value, path, depth)
  printf('%s\n', path);
  if ~isstruct(value) || depth > 6
    return;
  end
  names = fieldnames(value);
  for k = 1:numel(value)
    prefixes = {sprintf('%s/%d', path, k - 1)};
    if numel(value) == 1
      prefixes{end + 1} = path;
    end
    for p = 1:numel(prefixes)
      for n = 1:numel(names)
        walk(value(k).(names{n}), [prefixes{p} '/' names{n}], depth + 1);
      end
    end
  end
end

folder = argv(){1};
files = dir(fullfile(folder, '*.mat'));
if isempty(files)
  error('saved_nodes:none', 'no MAT file in %s', folder);
end
for f = 1:numel(files)
  S = load(fullfile(folder, files(f).name));
  names = fieldnames(S);
  for n = 1:numel(names)
    walk(S.(names{n}), ['/' names{n}], 1);
  end
end
