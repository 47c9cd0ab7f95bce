% Checks a MAT file in which a vector of an unknown element type and a scope shot of sample format
% 3 stand as empty placeholders while every other value of the file holds its data. Exits with
% status 1 on the first failed check.
function check_mat_unconvertible(matFile)
  try
    S = load(matFile);
    v = S.dev1.vector;
    expect_array(v(1).value, 'double', [1 1], 1.5, 'vector(1)');
    expect_array(v(2).value, 'uint8', [0 0], [], 'vector(2), element type 9');
    expect_array(v(2).flags, 'uint8', [1 1], [], 'vector(2).flags');
    expect_array(v(3).value, 'uint8', [1 2], uint8('ab'), 'vector(3)');
    w = S.dev1.scopes.wave;
    expect_array(w, 'struct', [1 3], [], 'scopes');
    expect_array(w(1).wave, 'uint8', [0 0], [], 'scopes(1).wave, format 3');
    expect_array(w(1).timestamp, 'uint64', [1 1], uint64(500), 'scopes(1).timestamp');
    % Sample format 8: int16 samples in channel blocks.
    expect_array(w(2).wave, 'int16', [3 2], int16([1 10; 2 20; 3 30]), 'scopes(2).wave, format 8');
    expect_array(w(3).wave, 'int16', [2 3], int16([1 2 3; 10 20 30]), 'scopes(3).wave');
    expect_array(S.dev1.double.value, 'double', [1 1], 1.5, 'double.value');
    disp('check_mat_unconvertible: ok');
  catch err
    fprintf(2, 'check_mat_unconvertible: %s\n', err.message);
    exit(1);
  end
end

function expect(condition, message)
  if ~condition
    error(message);
  end
end

function expect_array(value, cls, sz, expected, what)
  expect(strcmp(class(value), cls), sprintf('%s: class %s, expected %s', what, class(value), cls));
  expect(isequal(size(value), sz), sprintf('%s: size %s, expected %s', what, mat2str(size(value)), mat2str(sz)));
  if ~isempty(expected)
    expect(isequaln(value, expected), sprintf('%s: values %s, expected %s', what, mat2str(value), mat2str(expected)));
  end
end
