% Checks the values in the MAT files of a save's sequence folder against expectations, as Octave's
% load reads them. Usage: octave-cli saved_values.m FOLDER EXPECTATIONS. The expectations are a JSON
% list of nodes, each {"path": node path, "fields": [{"at": an expression of the values, "values":
% [...]}]}; in the expression, n is the node's variable (the path's parts as struct fields). Prints
% one line per node: the path, a tab, and "ok" or what differs.
1;

% The node's variable, or [] with found false when the file has none at the path.
function [n, found] = nodeAt(S, path)
  parts = strsplit(path(2:end), '/');
  n = S;
  found = true;
  for k = 1:numel(parts)
    if ~isstruct(n) || ~isfield(n, parts{k})
      found = false;
      n = [];
      return;
    end
    n = n.(parts{k});
  end
end

% Texts come as character rows or as byte rows.
function texts = asTexts(got)
  if ~iscell(got)
    got = {got};
  end
  texts = cellfun(@(t) char(reshape(t, 1, [])), got, 'UniformOutput', false);
end

function ok = same(got, want)
  if iscell(want)
    texts = asTexts(got);
    ok = numel(texts) == numel(want) && all(cellfun(@(t, w) isequal(double(t), double(reshape(w, 1, []))), ...
                                                    texts(:), want(:)));
  else
    ok = (isnumeric(got) || islogical(got)) && numel(got) == numel(want) && all(double(got(:)) == want(:));
  end
end

function text = shown(value)
  if iscell(value) || ischar(value)
    text = ['{' strjoin(cellfun(@(t) mat2str(double(t)), asTexts(value), 'UniformOutput', false), ', ') '}'];
  elseif isnumeric(value) || islogical(value)
    text = mat2str(double(value(:).'));
  else
    text = class(value);
  end
end

folder = argv(){1};
nodes = jsondecode(fileread(argv(){2}));
if ~iscell(nodes)
  nodes = num2cell(nodes);
end
files = dir(fullfile(folder, '*.mat'));
if isempty(files)
  error('saved_values:none', 'no MAT file in %s', folder);
end
S = load(fullfile(folder, files(1).name));
for k = 1:numel(nodes)
  node = nodes{k};
  [n, found] = nodeAt(S, node.path);
  wrong = {};
  fields = node.fields;
  if ~iscell(fields)
    fields = num2cell(fields);
  end
  for f = 1:numel(fields)
    field = fields{f};
    if ~found
      wrong{end + 1} = [field.at ' missing'];
      continue;
    end
    try
      got = eval(field.at);
    catch e
      wrong{end + 1} = [field.at ' missing: ' e.message];
      continue;
    end
    if ~same(got, field.values)
      wrong{end + 1} = [field.at ' ' shown(got) ' != ' shown(field.values)];
    end
  end
  if isempty(wrong)
    printf('%s\tok\n', node.path);
  else
    printf('%s\t%s\n', node.path, strjoin(wrong, '; '));
  end
end
