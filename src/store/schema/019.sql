-- Version 19: no reply that carries a live secret is kept. A phone paired
-- from a linked computer was answered with its link, whose token is the
-- phone's only credential, and with the QR of that link; the record of the
-- write kept that reply. It now keeps, in its place, the reply a copy of
-- such a write gets: that the phone is paired, and that its link is shown
-- no more. The old bytes are overwritten, not only let go.
PRAGMA secure_delete = ON;
UPDATE office_requests
SET reply = '{"err":"الموبايل اتربط على الجهاز الرئيسي، بس الـ QR والرابط بتوعه ما بيتحفظوش عشان محدش ياخدهم، فمش هيظهروا تاني — لو الموبايل ما اتربطش بيهم، اضغط «إلغاء الربط» قدامه في شاشة «الموبايل» واعمل QR جديد"}'
WHERE landed = 1
  AND CASE WHEN json_valid(reply) THEN json_extract(reply, '$.ok.url') END GLOB '*/#t=*';
