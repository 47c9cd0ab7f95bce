% Uploads of the AWG module as a user meets them through qvDAQ: the image the module wrote, named as
% the help and the folder show it; failures whose status text names their cause; "elf/status"
% reading "in progress" as soon as the set returns; waveform files too big for the wave memory; a
% multi-device group with a name that is no device.

1;  % a script file: the functions below belong to it

function wait_until_done(h, result)
  deadline = time() + 120;
  while ~isempty(qvDAQ('getString', h, 'compiler/sourcestring')) || any(qvDAQ('getInt', h, result) == [-1 2])
    qvtest_check(time() < deadline, ['the command ends; status: ', qvDAQ('getString', h, 'compiler/statusstring')]);
    pause(0.05);
  end
end

function [status, text] = upload(h, name)
  qvDAQ('set', h, 'elf/file', name);
  qvDAQ('set', h, 'elf/upload', 1);
  wait_until_done(h, 'elf/status');
  status = qvDAQ('getInt', h, 'elf/status');
  text = qvDAQ('getString', h, 'compiler/statusstring');
end

function check_contains(text, part, what)
  qvtest_check(~isempty(strfind(text, part)), sprintf('%s: "%s" in "%s"', what, part, text));
end

function kib = peak_memory_kib()
  % The process's peak resident memory so far.
  status = fileread('/proc/self/status');
  kib = str2double(regexp(status, 'VmHWM:\s*(\d+)', 'tokens', 'once'){1});
end

function [status, text] = compile(h, source)
  qvDAQ('set', h, 'compiler/sourcestring', source);
  wait_until_done(h, 'compiler/status');
  status = qvDAQ('getInt', h, 'compiler/status');
  text = qvDAQ('getString', h, 'compiler/statusstring');
end

usage = evalc('help qvDAQ');
check_contains(usage, '<directory>/awg/elf', 'the help names the image folder');

qvtest_connect();
h = qvDAQ('awgModule');
qvDAQ('set', h, 'device', 'dev7004');
qvDAQ('set', h, 'index', 0);
qvDAQ('execute', h);
qvDAQ('set', h, 'elf/file', 'pulse.elf');
qvDAQ('set', h, 'compiler/sourcestring', sprintf('wave w = gauss(1024, 512, 128);\nplayWave(1, w);\n'));
wait_until_done(h, 'elf/status');
qvtest_check(qvDAQ('getInt', h, 'elf/status') == 0, ['compiled and uploaded: ', ...
                                                     qvDAQ('getString', h, 'compiler/statusstring')]);
folder = fullfile(qvDAQ('getString', h, 'directory'), 'awg', 'elf');
image = fullfile(folder, 'dev7004_0_pulse.elf');
qvtest_check(exist(image, 'file') == 2, ['the module wrote ', image]);
f = fopen(fullfile(folder, 'dev7004_0_notes.elf'), 'w');
fputs(f, 'not an image');
fclose(f);

% The device takes a second over the image: meanwhile "elf/status" reads 2 from the moment the set
% returned, not the result of the upload before.
qvDAQ('setDouble', '/qv/sim/awg/progressstep', 5);
qvDAQ('set', h, 'elf/upload', 1);
qvtest_check(qvDAQ('getInt', h, 'elf/status') == 2, 'elf/status reads 2 once the set returned');
wait_until_done(h, 'elf/status');
qvtest_check(qvDAQ('getInt', h, 'elf/status') == 0, 'the slow upload succeeds');
qvDAQ('setDouble', '/qv/sim/awg/progressstep', 50);

cases = {
  % elf/file, elf/status, part of the status text
  'pulse.elf', 0, 'File successfully uploaded';
  'dev7004_0_pulse.elf', 0, 'File successfully uploaded';
  'missing.elf', 1, ['Elf upload failed. There is no ELF file ', fullfile(folder, 'dev7004_0_missing.elf'), ...
                     ' for device dev7004'];
  image, 1, ['Elf upload failed. The ELF file ''', image, ''' is an absolute path'];
  'notes.elf', 1, ['Elf upload failed. The file ', fullfile(folder, 'dev7004_0_notes.elf'), ...
                   ' is not an image the module can upload'];
};
for k = 1:rows(cases)
  [status, text] = upload(h, cases{k, 1});
  qvtest_check(status == cases{k, 2}, sprintf('%s: elf/status %d; %s', cases{k, 1}, status, text));
  check_contains(text, cases{k, 3}, cases{k, 1});
end

% The image of a FENVIKSG8 core, offered to a CATRELLI core.
copyfile(image, fullfile(folder, 'dev7001_0_pulse.elf'));
qvDAQ('set', h, 'device', 'dev7001');
[status, text] = upload(h, 'pulse.elf');
qvtest_check(status == 1, ['another device type fails: ', text]);
check_contains(text, ['Elf upload failed. The ELF file ', fullfile(folder, 'dev7001_0_pulse.elf'), ...
                      ' was compiled for another device type (sorv); device dev7001 takes images compiled ', ...
                      'for tarv.'], 'another device type');

% Waveform files too big for the wave memory of a FENVIKSG8: never decoded whole, and refused by
% name where the program plays them. The 64 MiB file takes no disk space.
qvDAQ('set', h, 'device', 'dev7004');
waves = fullfile(qvDAQ('getString', h, 'directory'), 'awg', 'waves');
[code, out] = system(['truncate -s 64M ', fullfile(waves, 'huge.bin')]);
qvtest_check(code == 0, ['truncate makes the sparse file: ', out]);
f = fopen(fullfile(waves, 'long.csv'), 'w');
fputs(f, repmat(sprintf('0.5\n'), 1, 300000));
fclose(f);
before = peak_memory_kib();
[status, text] = compile(h, sprintf('playWave(1, ones(64));\n'));
qvtest_check(status == 0, ['a program that plays neither file compiles: ', text]);
grown = peak_memory_kib() - before;
qvtest_check(grown < 128 * 1024, sprintf('the 64 MiB file was not decoded: the peak grew by %d KiB', grown));
[status, text] = compile(h, sprintf('playWave(1, "huge");\n'));
qvtest_check(status == 1, ['playing the big file fails: ', text]);
check_contains(text, ['waveform file ''', fullfile(waves, 'huge.bin'), ''' has 33554432 samples and needs '], ...
               'the binary file');
check_contains(text, ' bytes of wave memory, more than the device''s ', 'the binary file');
[status, text] = compile(h, sprintf('playWave(1, "long");\n'));
qvtest_check(status == 1, ['playing the long CSV file fails: ', text]);
check_contains(text, ['CSV file ''', fullfile(waves, 'long.csv'), ''' has 300000 frames of 1 channels and needs '], ...
               'the CSV file');
delete(fullfile(waves, 'huge.bin'));
delete(fullfile(waves, 'long.csv'));
qvDAQ('clear', h);

% A group whose device list holds a path instead of a device.
qvDAQ('setInt', '/dev6001/system/awg/channelgrouping', -1);
qvDAQ('setString', '/qv/mds/groups/1/devices', 'dev6001,../../evil');
qvDAQ('setInt', '/qv/mds/groups/1/status', 2);
h = qvDAQ('awgModule');
qvDAQ('set', h, 'device', 'dev6001');
qvDAQ('set', h, 'mds/group', 1);
qvDAQ('execute', h);
qvDAQ('set', h, 'compiler/sourcestring', sprintf('playWave(1, ones(64));\n'));
wait_until_done(h, 'compiler/status');
text = qvDAQ('getString', h, 'compiler/statusstring');
qvtest_check(qvDAQ('getInt', h, 'compiler/status') == 1, ['the compilation fails: ', text]);
check_contains(text, ['Exception: The device ''../../evil'' in multi-device group 1 is not a device serial ', ...
                      '(such as dev1234).'], 'the group entry');
qvDAQ('clear', h);

disp('qvDAQ test passed: qvdaq_awg_upload_test');
