% The AWG module as a user drives it through qvDAQ: a program text compiled for one core of an
% instrument and uploaded to it, the status lines read back, the published checksum compared with a
% CRC computed here from the image the module wrote, then a program with an error.

qvtest_connect();
h = qvDAQ('awgModule');
qvtest_check(isa(h, 'uint64') && isscalar(h), 'the AWG module is made by name');
qvDAQ('set', h, 'device', 'dev7004');
qvDAQ('set', h, 'index', 2);
qvDAQ('execute', h);

function text = compile_and_wait(h, source, result)
  % Sets the program and waits until the module has emptied the source string and `result` has
  % left -1 (unknown) and 2 (upload running).
  qvDAQ('set', h, 'compiler/sourcestring', source);
  deadline = time() + 120;
  while ~isempty(qvDAQ('getString', h, 'compiler/sourcestring')) || any(qvDAQ('getInt', h, result) == [-1 2])
    qvtest_check(time() < deadline, ['the command ends; status: ', qvDAQ('getString', h, 'compiler/statusstring')]);
    pause(0.05);
  end
  text = qvDAQ('getString', h, 'compiler/statusstring');
end

source = sprintf('wave w = gauss(1024, 512, 128);\nplayWave(1, w);\n');
text = compile_and_wait(h, source, 'elf/status');
disp(text);
lines = strsplit(text, "\n");
qvtest_check(isequal(lines, {'Compilation started', 'Detected 1 devices with a total of 1 AWG cores.', ...
                             'Compiling source string', 'Compilation successful', ...
                             'Uploading ELF file to device dev7004', 'File successfully uploaded'}), ...
             ['the status lines: ', text]);
qvtest_check(qvDAQ('getInt', h, 'compiler/status') == 0, 'compiler/status reports success');
qvtest_check(qvDAQ('getInt', h, 'elf/status') == 0, 'elf/status reports success');
qvtest_check(qvDAQ('getDouble', h, 'progress') == 1, 'progress ends at 1');
qvtest_check(strcmp(qvDAQ('getString', h, 'elf/file'), 'awg_default.elf'), 'the default image name');

% CRC-16/CCITT-FALSE of the image, bit by bit.
image = fullfile(qvDAQ('getString', h, 'directory'), 'awg', 'elf', 'dev7004_2_awg_default.elf');
f = fopen(image, 'r');
qvtest_check(f >= 0, ['the module wrote ', image]);
bytes = fread(f, Inf, 'uint8=>uint32');
fclose(f);
qvtest_check(numel(bytes) > 52 && mod(numel(bytes), 4) == 0, 'the image is whole words');
qvtest_check(isequal(bytes(1:4)', uint32([127 69 76 70])), 'the image is an ELF file');
crc = uint32(65535);
for b = bytes'
  crc = bitxor(crc, bitshift(b, 8));
  for k = 1:8
    if bitand(crc, 32768)
      crc = bitand(bitxor(bitshift(crc, 1), 4129), 65535);
    else
      crc = bitand(bitshift(crc, 1), 65535);
    end
  end
end
checksum = qvDAQ('getInt', h, 'elf/checksum');
qvtest_check(double(checksum) == double(crc), sprintf('elf/checksum %d, CRC of the image %d', checksum, crc));

% An error in the program: the compiler's report and no upload.
text = compile_and_wait(h, sprintf('wave w = ones(64);\nplayWave(1, w)\nbad;\n'), 'compiler/status');
disp(text);
lines = strsplit(text, "\n");
qvtest_check(strcmp(lines{4}, 'Compiler Error (line: 3): syntax error, unexpected IDENTIFIER, expecting '';'''), ...
             ['the compiler''s report: ', text]);
qvtest_check(strcmp(lines{end}, 'Compilation failed'), ['the last line: ', text]);
qvtest_check(qvDAQ('getInt', h, 'compiler/status') == 1, 'compiler/status reports the failure');
qvtest_check(qvDAQ('getInt', h, 'elf/status') == -1, 'nothing was uploaded');
qvDAQ('clear', h);

disp('qvDAQ test passed: qvdaq_awg_module_test');
