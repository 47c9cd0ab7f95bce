% Log sequence recorded on 2023/02/14 09:05:07
qvDAQ('connect', '127.0.0.1', 8004, 6);
qvDAQ('setDouble', '/dev1234/sigouts/0/amplitudes/3', 0.5);
qvDAQ('setInt', '/dev1234/demods/0/enable', 1);
qvDAQ('setString', '/dev1234/system/description', ['say "hi"; it''s', char(13), char(10), 'done']);
qvDAQ('setByte', '/dev1234/raw/debug/command', 'C:\data\run 1');
qvDAQ('syncSetDouble', '/dev1234/oscs/0/freq', 1500000.5);
qvDAQ('syncSetInt', '/dev1234/sigouts/0/on', -5);
qvDAQ('syncSetString', '/dev1234/system/owner', 'lab');
qvDAQ('getDouble', '/dev1234/demods/0/rate');
qvDAQ('getInt', '/dev1234/demods/0/order');
qvDAQ('getByte', '/dev1234/raw/debug/command');
qvDAQ('getString', '/dev1234/features/devtype');
qvDAQ('getSample', '/dev1234/demods/0/sample');
qvDAQ('getDIO', '/dev1234/dios/0/input');
qvDAQ('getAuxInSample', '/dev1234/auxins/0/sample');
qvDAQ('getComplex', '/dev1234/imps/0/z');
qvDAQ('listNodes', '/dev1234/demods', 3);
qvDAQ('get', '/dev1234/demods/0/*', 4.2949673e+09);
qvDAQ('subscribe', '/dev1234/demods/0/sample');
qvDAQ('getAsEvent', '/dev1234/demods/0/rate');
qvDAQ('update');
qvDAQ('pollEvent', 500);
qvDAQ('poll',    0.100000000, 500);
qvDAQ('unsubscribe', '/dev1234/demods/0/sample');
qvDAQ('connectDevice', 'dev1234', '1GbE');
qvDAQ('echoDevice');
qvDAQ('sync');
qvDAQ('setComplex', '/dev1234/sigouts/0/offset', 1 + -2i);
qvDAQ('setVector', '/dev1234/awgs/0/waveform/waves/0', vector_double_4);
% Unknown command code for qvDAQ('nnn'['/dev1234/oscs/0/freq', 1000000], 
         ['/dev1234/demods/0/order', 4], 
         ['/dev1234/awgs/0/commandtable/data', vector_uint8_8]% Unknown command code for qvDAQ('nnn');
qvDAQ('setDouble', ['/dev1234/it''s "odd"', char(10), 'next\line'], 0.25);
qvDAQ('getString', ['/dev1234/it''s "odd"', char(10), 'next\line']);
qvDAQ('disconnectDevice', 'dev1234');
